// The storage root on a file system that fills up: a real tmpfs of a few hundred kilobytes,
// mounted for the test (the tests run as root; without the right to mount they are skipped).

#include "bridge/dispatcher.h"
#include "bridge/state_commands.h"
#include "hotfolder/hot_folder_commands.h"
#include "capturing_channel.h"
#include "temp_folder.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

namespace qv::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string encode(const std::string& bytes) {
  // The length is passed along, so bytes of value zero are encoded too. GLib allocates the result,
  // which is copied and then freed.
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string result(text);
  g_free(text);
  return result;
}

// Walks into subfolders too, so a temporary file left in queue_blobs would show up as well as one
// in the root.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.insert(fs::relative(entry.path(), folder).string());
  }
  return names;
}

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    root = temp.path() / "root";
    fs::create_directories(root);
    // Mounted over the empty folder, so all that the commands write below the root shares these
    // 512 KB.
    if (::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=512k,mode=0755") != 0) {
      GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    }
    mounted = true;
    // Has to follow the mount, which hides whatever the folder held before.
    fs::create_directories(root / "queue_blobs");
    services.storageRoot = [this] { return root; };
    bridge::registerStateCommands(dispatcher, services);
    hotfolder::registerHotFolderCommands(dispatcher, services);
  }
  void TearDown() override {
    // Only a mount that succeeded is undone. MNT_DETACH takes it out of the tree even if something
    // still has a file open there, and this happens before the fixture's members, `temp` among
    // them, are destroyed.
    if (mounted) ::umount2(root.c_str(), MNT_DETACH);
  }

  // Takes every free block: a filler file written until the file system refuses.
  void fill() {
    std::FILE* out = std::fopen((root / "filler").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    const std::string chunk(4096, 'x');
    // fwrite alone may only fill the stdio buffer and report success; the fflush after each chunk
    // brings out the refusal of the file system.
    while (std::fwrite(chunk.data(), 1, chunk.size(), out) == chunk.size() && std::fflush(out) == 0) {
    }
    std::fclose(out);
  }
  void makeRoom() { fs::remove(root / "filler"); }

  json call(json request) {
    request["reqId"] = "r";
    // The count is taken before dispatching, so the wait ends with the reply to this request.
    // Every request uses the id "r" and the last script is taken as its reply, so calls must be
    // made one at a time.
    const auto before = channel->scripts().size();
    dispatcher.dispatch(request);
    channel->waitFor(before + 1);
    return CapturingChannel::parseReply(channel->scripts().back()).second;
  }

  TempFolder temp;
  fs::path root;
  bool mounted = false;
  bridge::Services services;
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
  // Declared after the channel because its initialiser uses it; members are built in this order.
  bridge::Dispatcher dispatcher{channel};
};

TEST_F(FullDisk, WritesAnswerDiskFullLeaveWhatWasThereAndSucceedOnceThereIsRoom) {
  const std::string oldConfig = "{\"old\": 1}";
  const std::string oldJournal = "{\"k\":\"a\"}\n";
  writeBytes(root / "config.json", oldConfig);
  writeBytes(root / "processed_files.journal", oldJournal);
  const std::string bigText(20000, 'y');  // more than any slack a full file system may have left

  struct Case {
    const char* what;
    json request;
  };
  // Together the requests store about 130 KB (20,000 + 20,000 + 30,000 + 60,000 bytes), far over
  // what a full disk has left and well within 512 KB once the filler is gone.
  const Case cases[] = {
      {"state file", {{"cmd", "saveFileState"}, {"file", "config.json"}, {"data", {{"new", bigText}}}}},
      {"journal",
       {{"cmd", "appendStateJournal"},
        {"file", "processed_files.journal"},
        {"lines", json::array({{{"k", "b"}, {"v", bigText}}})}}},
      {"blobs",
       {{"cmd", "saveQueueBlobs"},
        {"qid", "q1"},
        {"previewB64", encode(std::string(30000, 'p'))},
        {"slideB64", encode(std::string(60000, 's'))}}},
  };

  fill();
  // Listed after filling, so the filler is in both lists and only files left by the failed writes
  // could make them differ.
  const auto before = namesIn(root);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(call(c.request), json({{"ok", false}, {"error", "Disk dolu"}, {"diskFull", true}}));
  }
  // Nothing half-written: the old files as they were, no temporary or partial file beside them.
  EXPECT_EQ(readBytes(root / "config.json"), oldConfig);
  EXPECT_EQ(readBytes(root / "processed_files.journal"), oldJournal);
  EXPECT_EQ(namesIn(root), before);

  makeRoom();
  // The very same requests are repeated, which shows that a failed write does not block a later
  // one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(call(c.request)["ok"], true);
  }
  EXPECT_EQ(json::parse(readBytes(root / "config.json")), json({{"new", bigText}}));
  // Exactly one new line after the old one: had the failed attempt left part of its line behind,
  // it would show here.
  EXPECT_EQ(readBytes(root / "processed_files.journal"),
            oldJournal + json({{"k", "b"}, {"v", bigText}}).dump() + "\n");
  EXPECT_EQ(readBytes(root / "queue_blobs" / "q1_slide.jpg"), std::string(60000, 's'));
  EXPECT_EQ(readBytes(root / "queue_blobs" / "q1_prev.jpg"), std::string(30000, 'p'));
}

}  // namespace
}  // namespace qv::testing
