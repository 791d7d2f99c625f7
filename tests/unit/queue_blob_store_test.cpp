/*
 * Tests the storing of a queue item's preview and slide, first through the storage functions and
 * then through the "saveQueueBlobs" command. The two images belong together: both texts must
 * decode before anything is written, and a failed write leaves neither behind. Further tests cover
 * the cleanup of leftover temporary files and the rule for ids, which become part of a file name.
 * The command tests send requests to a dispatcher and read the replies from a recording channel.
 */
#include "hotfolder/queue_blob_store.h"
#include "bridge/dispatcher.h"
#include "hotfolder/hot_folder_commands.h"
#include "temp_folder.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qv::testing::TempFolder;

// Gives the same bytes for the same arguments, so a test can build the expected content again in
// place of keeping it. The value wraps at 256, and as 7 shares no factor with 256, any 256 bytes
// in a row hold every value once, zero included: seed 1 gives 1, 8, 15 and so on.
std::string bytesOf(std::size_t count, char seed) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(seed + i * 7);
  return bytes;
}

std::string encode(const std::string& bytes) {
  // GLib allocates this text and the caller owns it, hence the copy into a string and the g_free.
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string result(text);
  g_free(text);
  return result;
}

class QueueBlobStore : public ::testing::Test {
 protected:
  // The folder has to exist beforehand, as the store does not create it; the failed write test
  // depends on that.
  void SetUp() override { fs::create_directory(blobs()); }
  fs::path blobs() const { return root_.path() / "queue_blobs"; }

  TempFolder root_;
};

// The counts are those of the decoded bytes, not of the base64 text: the 1000-byte preview travels
// as 1336 characters but is reported as 1000.
TEST_F(QueueBlobStore, StoresBothImagesAndAnswersPathsAndCounts) {
  const std::string preview = bytesOf(1000, 1), slide = bytesOf(3000, 2);
  const json reply = qv::hotfolder::storeQueueBlobs(blobs(), "Q7", encode(preview), encode(slide));
  const std::string previewFile = (blobs() / "Q7_prev.jpg").string();
  const std::string slideFile = (blobs() / "Q7_slide.jpg").string();
  EXPECT_EQ(reply, (json{{"ok", true},
                         {"previewFile", previewFile},
                         {"slideFile", slideFile},
                         {"previewBytes", 1000},
                         {"slideBytes", 3000},
                         {"totalPayloadBytes", 4000}}));
  EXPECT_EQ(qv::testing::readBytes(previewFile), preview);
  EXPECT_EQ(qv::testing::readBytes(slideFile), slide);
  // Only the two blobs: no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(blobs()), fs::directory_iterator()), 2);
}

// The second pair is shorter, 70 bytes after 500 and 80 after 600, so writing over the old files
// without shortening them would leave a tail of old bytes.
TEST_F(QueueBlobStore, SecondStoreOfTheSameQidReplacesBothFiles) {
  qv::hotfolder::storeQueueBlobs(blobs(), "Q7", encode(bytesOf(500, 3)), encode(bytesOf(600, 4)));
  qv::hotfolder::storeQueueBlobs(blobs(), "Q7", encode(bytesOf(70, 5)), encode(bytesOf(80, 6)));
  EXPECT_EQ(qv::testing::readBytes(blobs() / "Q7_prev.jpg"), bytesOf(70, 5));
  EXPECT_EQ(qv::testing::readBytes(blobs() / "Q7_slide.jpg"), bytesOf(80, 6));
}

// Empty text is valid base64 for zero bytes, so it is stored as an empty file and not refused.
TEST_F(QueueBlobStore, EmptyTextsGiveTwoEmptyFiles) {
  const json reply = qv::hotfolder::storeQueueBlobs(blobs(), "e", "", "");
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["totalPayloadBytes"], 0);
  ASSERT_TRUE(fs::exists(blobs() / "e_prev.jpg"));
  ASSERT_TRUE(fs::exists(blobs() / "e_slide.jpg"));
  EXPECT_EQ(fs::file_size(blobs() / "e_prev.jpg"), 0u);
  EXPECT_EQ(fs::file_size(blobs() / "e_slide.jpg"), 0u);
}

TEST_F(QueueBlobStore, UndecodableTextWritesNeitherImage) {
  const std::string good = encode(bytesOf(300, 7));
  // 300 bytes encode to exactly 400 characters with no padding, so the slide in the third case has
  // 399 and its last group of four is incomplete. "Zg" is one byte that lacks its "==".
  const std::pair<std::string, std::string> cases[] = {
      {good + "\n", good},                       // line break in the preview
      {"data:image/jpeg;base64," + good, good},  // data URL prefix
      {good, good.substr(0, good.size() - 1)},   // unpadded slide: the good preview is not written either
      {"Zg", good},
  };
  // Old blobs of the same item stay as they were.
  qv::testing::writeBytes(blobs() / "Q_prev.jpg", "old preview");
  // Each row uses the same id, so the old preview has to survive all the failures in turn.
  for (const auto& [preview, slide] : cases) {
    const json reply = qv::hotfolder::storeQueueBlobs(blobs(), "Q", preview, slide);
    EXPECT_EQ(reply, (json{{"ok", false}, {"error", "Base64 çözülemedi"}}));
    EXPECT_EQ(qv::testing::readBytes(blobs() / "Q_prev.jpg"), "old preview");
    EXPECT_FALSE(fs::exists(blobs() / "Q_slide.jpg"));
  }
}

TEST_F(QueueBlobStore, FailedWriteIsReportedAndLeavesNeitherImage) {
  // The folder is gone: nothing can be written.
  fs::remove(blobs());
  // The missing folder is reported as a write error, and the check after it shows that the store
  // did not create the folder on its own.
  EXPECT_EQ(qv::hotfolder::storeQueueBlobs(blobs(), "Q", encode("abc"), encode("defg")),
            json({{"ok", false}, {"error", "Önbellek dosyası yazılamadı"}}));
  EXPECT_FALSE(fs::exists(blobs()));

  // Only the slide cannot be written (a folder stands in its place): the preview does not stay alone.
  fs::create_directories(blobs() / "R_slide.jpg" / "inside");
  // The folder in the way is not empty, so a rename cannot replace it. The preview could have been
  // written, which is why its absence is checked afterwards.
  EXPECT_EQ(qv::hotfolder::storeQueueBlobs(blobs(), "R", encode("abc"), encode("defg")),
            json({{"ok", false}, {"error", "Önbellek dosyası yazılamadı"}}));
  EXPECT_FALSE(fs::exists(blobs() / "R_prev.jpg"));
}

// A sudden stop in the middle of an atomic write leaves its temporary file; the next start removes
// those and nothing else.
TEST_F(QueueBlobStore, TemporaryFilesOfWritesCutShortAreRemovedAtStart) {
  // Stores a real pair first, so the cleanup runs beside files that the store itself produced.
  const std::string finished = encode("finished");
  ASSERT_EQ(qv::hotfolder::storeQueueBlobs(blobs(), "q1", finished, finished)["ok"], true);
  // A leftover is a blob file's name, with a non-empty id before _prev.jpg or _slide.jpg, followed
  // by a dot and exactly six letters or digits. The rows marked false each break one part of that.
  struct Case {
    const char* name;
    bool removed;
  } cases[] = {
      {"qmxsgg9kj-hb03n_prev.jpg.2VTX03", true},
      {"q2_slide.jpg.abc123", true},
      {"q1_prev.jpg", false},                // a finished blob file
      {"q1_slide.jpg", false},
      {"q3_prev.jpg.ABC12", false},          // five characters
      {"q3_prev.jpg.ABC1234", false},        // seven
      {"q3_prev.jpg.AB-123", false},         // not letters and digits only
      {"notes.txt.ABC123", false},           // not a blob file's name
      {"_prev.jpg.ABC123", false},           // no queue id
      {"q3_prev.png.ABC123", false},
  };
  for (const auto& c : cases) {
    // The two finished q1 files are already there, and opening them for output would empty them.
    if (fs::exists(blobs() / c.name)) continue;
    std::ofstream(blobs() / c.name) << "partial";
  }
  // FOLDER and LINK01 are valid six-character endings, so only the type of the entry can save
  // these two.
  fs::create_directory(blobs() / "q4_prev.jpg.FOLDER");  // not a regular file
  fs::create_symlink(root_.path() / "elsewhere", blobs() / "q5_prev.jpg.LINK01");
  // Gives the link a regular file as its target. A type check that followed links would take the
  // link for a regular file and remove it.
  std::ofstream(root_.path() / "elsewhere") << "not ours";

  // The return value is the number of files removed, here the two rows marked true.
  EXPECT_EQ(qv::hotfolder::removeUnfinishedBlobWrites(blobs()), 2);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(blobs() / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(blobs() / "q4_prev.jpg.FOLDER"));
  EXPECT_TRUE(fs::is_symlink(blobs() / "q5_prev.jpg.LINK01"));
  EXPECT_TRUE(fs::exists(root_.path() / "elsewhere"));
  // A folder that does not exist counts as nothing to remove, not as an error.
  EXPECT_EQ(qv::hotfolder::removeUnfinishedBlobWrites(root_.path() / "missing"), 0);
}

// The id becomes part of a file name, so a slash or a zero byte is refused, as are "", "." and
// "..". Three dots or a leading dot are ordinary names, and spaces and Turkish letters are
// allowed.
TEST(QueueBlobQid, OnlyOnePlainNameIsSafe) {
  using namespace std::string_literals;
  // The s suffix keeps the zero byte in the string; a plain literal would shrink "a\0b" to "a",
  // which is a good id.
  const std::pair<std::string, bool> cases[] = {
      {"Q7", true},  {"a b", true},   {"düğün-1", true}, {"...", true}, {".hidden", true}, {"", false},    {".", false},
      {"..", false}, {"../x", false}, {"a/b", false},    {"/", false},  {"a\0b"s, false},  {"\0"s, false},
  };
  for (const auto& [qid, safe] : cases) EXPECT_EQ(qv::hotfolder::isSafeQid(qid), safe) << qid;
}

// Through the dispatcher, with the storage root in a temp folder.
class SaveQueueBlobsCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(root_.path() / "queue_blobs");
    // Points the command at the temporary folder; this is set before the commands are registered
    // with these services.
    services_.storageRoot = [this] { return root_.path(); };
    qv::hotfolder::registerHotFolderCommands(dispatcher_, services_);
  }

  TempFolder root_;
  // Declared above dispatcher_, which is built from it.
  std::shared_ptr<qv::testing::RecordingChannel> channel_ = std::make_shared<qv::testing::RecordingChannel>();
  qv::bridge::Dispatcher dispatcher_{channel_};
  qv::bridge::Services services_;
};

TEST_F(SaveQueueBlobsCommand, IncompleteOrUnsafeRequestIsRefusedAtOnce) {
  const char* requests[] = {
      R"({"reqId":"r","cmd":"saveQueueBlobs","qid":"Q","previewB64":""})",
      R"({"reqId":"r","cmd":"saveQueueBlobs","previewB64":"","slideB64":""})",
      R"({"reqId":"r","cmd":"saveQueueBlobs","qid":7,"previewB64":"","slideB64":""})",
      R"({"reqId":"r","cmd":"saveQueueBlobs","qid":"Q","previewB64":null,"slideB64":""})",
      R"({"reqId":"r","cmd":"saveQueueBlobs","qid":"Q","previewB64":"","slideB64":["Zg=="]})",
      R"({"reqId":"r","cmd":"saveQueueBlobs","qid":"../x","previewB64":"","slideB64":""})",
      R"({"reqId":"r","cmd":"saveQueueBlobs","qid":"","previewB64":"","slideB64":""})",
      R"({"reqId":"r","cmd":"saveQueueBlobs","qid":"..","previewB64":"","slideB64":""})",
      R"({"reqId":"r","cmd":"saveQueueBlobs","qid":"a\u0000b","previewB64":"","slideB64":""})",
  };
  std::size_t replies = 0;
  for (const char* request : requests) {
    dispatcher_.dispatchText(request);
    const auto scripts = channel_->scripts();
    // The expected count grows by one with each request, and nothing waits for it, so each refusal
    // must be sent exactly once and before dispatchText returns.
    ASSERT_EQ(scripts.size(), ++replies) << request;
    EXPECT_EQ(scripts.back(),
              R"(window.__qvNativeReply && window.__qvNativeReply("r", {"error":"Eksik veri","ok":false});)")
        << request;
  }
  EXPECT_TRUE(fs::is_empty(root_.path() / "queue_blobs"));
}

TEST_F(SaveQueueBlobsCommand, StoresFromTheWorkerAndAnswersOnce) {
  dispatcher_.dispatch({{"reqId", "ok"},
                        {"cmd", "saveQueueBlobs"},
                        {"qid", "Q7"},
                        {"previewB64", encode(bytesOf(1000, 1))},
                        {"slideB64", encode(bytesOf(3000, 2))}});
  dispatcher_.dispatch(
      {{"reqId", "bad"}, {"cmd", "saveQueueBlobs"}, {"qid", "Q8"}, {"previewB64", "Zg"}, {"slideB64", ""}});
  // Both answers must be in before the files are checked, since a request may still be at work
  // when dispatch returns.
  ASSERT_TRUE(channel_->waitFor(2));
  for (const auto& script : channel_->scripts()) {
    const json arguments = qv::testing::replyArguments(script);
    ASSERT_TRUE(arguments.is_array()) << script;
    // The replies are told apart by request id, as the two may finish in either order.
    if (arguments[0] == "ok") {
      EXPECT_EQ(arguments[1]["previewFile"], (root_.path() / "queue_blobs" / "Q7_prev.jpg").string());
      EXPECT_EQ(arguments[1]["totalPayloadBytes"], 4000);
    } else {
      EXPECT_EQ(arguments[1], (json{{"ok", false}, {"error", "Base64 çözülemedi"}}));
    }
  }
  EXPECT_EQ(qv::testing::readBytes(root_.path() / "queue_blobs" / "Q7_slide.jpg"), bytesOf(3000, 2));
  // The empty slide of Q8 is valid, but its preview "Zg" is not, so nothing is stored under that
  // id.
  EXPECT_FALSE(fs::exists(root_.path() / "queue_blobs" / "Q8_prev.jpg"));
}

}  // namespace
