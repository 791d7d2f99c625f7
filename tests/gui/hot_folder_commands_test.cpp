/*
 * Sends the scan, watch and blob-saving commands from a page in a web view and compares the JSON
 * answers with files made in the harness's home and storage folders. The tests with `request` wait
 * for one answer at a time, while the last two post a slow command without waiting and then count
 * how many small requests are answered before it. That count relies on the harness log keeping
 * replies in the order they reached the page. Folder tests share the sparse-file helper, so sizes
 * are exact although no content is written.
 */
#include "harness.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

// A file of `size` bytes without writing them (sparse), so big folders are quick to make.
void makeFile(const fs::path& path, off_t size) {
  // The write-open followed by the close matters to the watch test, which waits for a "closed"
  // event. A failed ASSERT here leaves only this helper, so the calling test goes on and fails
  // later on its own checks.
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);
}

// Posts `count` trivial requests while `slowReqId` is outstanding and reports how many of their
// replies reached the page before the slow one. Replies are evaluated in the order they are
// produced, so a slow command that held the main thread would come back before all of them.
int repliesBeforeSlowOne(GuiHarness& h, const std::string& slowReqId) {
  // Pings are posted from inside the wait condition, so they go out as the loop turns, not in one
  // burst. Each gets its own id, "ping-0" to "ping-19", and the slow request must already be
  // posted under `slowReqId` before this is called.
  int posted = 0;
  const bool answered = h.pumpUntil(
      [&] {
        // Looked at before posting, so no further ping goes out once the slow reply is in.
        if (!h.replies(slowReqId).empty()) return true;
        // A few answered pings make the point; more would only load the page.
        if (posted < 20) h.post({{"reqId", "ping-" + std::to_string(posted++)}, {"cmd", "openFolder"}, {"path", ""}});
        return false;
      },
      120000);
  EXPECT_TRUE(answered);
  int before = 0;
  for (const auto& entry : h.log()) {
    if (entry.value("kind", "") != "reply") continue;
    const std::string id = entry.value("reqId", "");
    // Everything after the slow reply is ignored: with a log of ping-0, ping-1, scan, ping-2 the
    // result is 2.
    if (id == slowReqId) break;
    if (id.rfind("ping-", 0) == 0) {
      // The pings ask to open an empty path, which is answered with a bare `ok: false`, so they
      // cost next to nothing and open no window.
      EXPECT_EQ(entry["payload"], (json{{"ok", false}}));
      ++before;
    }
  }
  return before;
}

// Seven entries go into the folder and two may come back. The others each break one rule: x.jpg is
// a directory, .c.jpg is hidden, d.gif has the wrong extension, e.jpg is exactly 4096 bytes and
// link.jpg is a symlink. Keep each decoy valid in its other respects, or it no longer shows which
// rule left it out.
TEST(HotFolderCommands, ScanRepliesInTheDocumentedShape) {
  GuiHarness h;
  const fs::path folder = h.home() / "Çekim";
  fs::create_directories(folder / "x.jpg");
  makeFile(folder / "b.jpg", 5000);
  makeFile(folder / "A.PNG", 8000);
  makeFile(folder / ".c.jpg", 9000);
  makeFile(folder / "d.gif", 9000);
  makeFile(folder / "e.jpg", 4096);
  fs::create_symlink(folder / "A.PNG", folder / "link.jpg");
  // 1000.9 seconds: the reply must say 1000, so the fraction is cut off and not rounded up to
  // 1001.
  const timespec times[2] = {{1000, 900000000}, {1000, 900000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, (folder / "A.PNG").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);

  const auto reply = h.request({{"cmd", "scanHotFolder"}, {"path", folder.string()}});
  ASSERT_TRUE(reply);
  ASSERT_EQ((*reply)["files"].size(), 2u);
  EXPECT_EQ((*reply)["ok"], true);
  // Compares the whole object, so an added or missing key fails too. The signature is the name, an
  // underscore and the size in bytes: "A.PNG" with 8000 gives "A.PNG_8000".
  EXPECT_EQ((*reply)["files"][0], (json{{"name", "A.PNG"},
                                        {"path", (folder / "A.PNG").string()},
                                        {"size", 8000},
                                        {"mtime", 1000},
                                        {"sig", "A.PNG_8000"}}));
  EXPECT_EQ((*reply)["files"][1]["sig"], "b.jpg_5000");

  // An empty path, a null one and a folder that does not exist all count as an empty folder, not
  // as an error: `ok` stays true and `files` is an empty array.
  for (const json& path : {json(""), json(nullptr), json((h.home() / "missing").string())}) {
    const auto empty = h.request({{"cmd", "scanHotFolder"}, {"path", path}});
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, (json{{"ok", true}, {"files", json::array()}})) << path;
  }
}

// iPhone photos through the real web view: taken by the scan and reported by the folder's events only
// when the request lists them in `alsoExtensions`.
TEST(HotFolderCommands, AlsoExtensionsBringHeicPhotosIntoScanAndEvents) {
  GuiHarness h;
  const fs::path folder = h.home() / "iPhone";
  fs::create_directories(folder);
  for (const char* name : {"IMG_0001.HEIC", "a.heif", "a.jpg", "b.txt"}) makeFile(folder / name, 6000);

  const auto names = [](const json& reply) {
    std::vector<std::string> out;
    for (const auto& file : reply["files"]) out.push_back(file["name"]);
    return out;
  };
  const auto plain = h.request({{"cmd", "scanHotFolder"}, {"path", folder.string()}});
  ASSERT_TRUE(plain);
  EXPECT_EQ(names(*plain), (std::vector<std::string>{"a.jpg"}));
  // "txt" is asked for as well, yet b.txt must stay out: the request can only add extensions that
  // the command is willing to accept.
  const auto wider = h.request(
      {{"cmd", "scanHotFolder"}, {"path", folder.string()}, {"alsoExtensions", json::array({"heic", "heif", "txt"})}});
  ASSERT_TRUE(wider);
  EXPECT_EQ(names(*wider), (std::vector<std::string>{"IMG_0001.HEIC", "a.heif", "a.jpg"}));
  // The modification time is copied from the reply itself because the file was created just now;
  // this comparison therefore checks the other fields and that `mtime` is present.
  EXPECT_EQ((*wider)["files"][0], (json{{"name", "IMG_0001.HEIC"},
                                        {"path", (folder / "IMG_0001.HEIC").string()},
                                        {"size", 6000},
                                        {"mtime", (*wider)["files"][0]["mtime"]},
                                        {"sig", "IMG_0001.HEIC_6000"}}));
  // A plain string where an array is expected is treated as if the key were absent, so the reply
  // equals that of the plain scan.
  const auto mistyped = h.request({{"cmd", "scanHotFolder"}, {"path", folder.string()}, {"alsoExtensions", "heic"}});
  ASSERT_TRUE(mistyped);
  EXPECT_EQ(*mistyped, *plain);

  // Searches all events received so far, so a name heard once stays heard; that is why every step
  // below creates a file with a new name.
  const auto heard = [&](const std::string& name) {
    for (const auto& e : h.events("__qvHotFolderEvent")) {
      if (e[0]["name"] == name && e[0]["event"] == "closed") return true;
    }
    return false;
  };
  const auto watching = h.request({{"cmd", "watchHotFolder"}, {"path", folder.string()}});
  ASSERT_TRUE(watching);
  EXPECT_EQ(*watching, (json{{"ok", true}, {"watching", true}}));
  // The HEIC file is made before b.jpg. Once b.jpg has been heard, an event for the earlier file
  // would be due as well, and the extra 300 ms leaves room for a late one before its absence is
  // checked.
  makeFile(folder / "IMG_0002.HEIC", 7000);
  makeFile(folder / "b.jpg", 7000);
  ASSERT_TRUE(h.pumpUntil([&] { return heard("b.jpg"); }));
  h.pumpFor(300);
  EXPECT_FALSE(heard("IMG_0002.HEIC"));

  // Watches the same folder again with a wider list. The new extensions have to take effect even
  // though the path has not changed.
  const auto heic =
      h.request({{"cmd", "watchHotFolder"}, {"path", folder.string()}, {"alsoExtensions", json::array({"heic"})}});
  ASSERT_TRUE(heic);
  EXPECT_EQ(*heic, (json{{"ok", true}, {"watching", true}}));
  makeFile(folder / "IMG_0003.HEIC", 8000);
  ASSERT_TRUE(h.pumpUntil([&] { return heard("IMG_0003.HEIC"); }));
  for (const auto& e : h.events("__qvHotFolderEvent")) {
    if (e[0]["name"] == "IMG_0003.HEIC" && e[0]["event"] == "closed") {
      EXPECT_EQ(e[0]["sig"], "IMG_0003.HEIC_8000");
    }
  }
}

TEST(HotFolderCommands, SaveQueueBlobsStoresAndRefuses) {
  GuiHarness h;
  // Multiplying by the odd numbers 13 and 7 runs through all 256 byte values, zero included, so
  // text handling or a stop at a zero byte would show in the comparison. The data is no real JPEG;
  // the command stores bytes as they come.
  std::string preview(1000, '\0'), slide(3000, '\0');
  for (std::size_t i = 0; i < slide.size(); ++i) slide[i] = static_cast<char>(i * 13);
  for (std::size_t i = 0; i < preview.size(); ++i) preview[i] = static_cast<char>(i * 7 + 1);
  gchar* previewB64 = g_base64_encode(reinterpret_cast<const guchar*>(preview.data()), preview.size());
  gchar* slideB64 = g_base64_encode(reinterpret_cast<const guchar*>(slide.data()), slide.size());
  const auto stored =
      h.request({{"cmd", "saveQueueBlobs"}, {"qid", "Q7"}, {"previewB64", previewB64}, {"slideB64", slideB64}});
  ASSERT_TRUE(stored);
  const fs::path blobs = h.storageRoot() / "queue_blobs";
  // The byte counts are those of the decoded data, 1000 + 3000 = 4000, not of the longer base64
  // text.
  EXPECT_EQ(*stored, (json{{"ok", true},
                           {"previewFile", (blobs / "Q7_prev.jpg").string()},
                           {"slideFile", (blobs / "Q7_slide.jpg").string()},
                           {"previewBytes", 1000},
                           {"slideBytes", 3000},
                           {"totalPayloadBytes", 4000}}));
  EXPECT_EQ(readBytes(blobs / "Q7_prev.jpg"), preview);
  EXPECT_EQ(readBytes(blobs / "Q7_slide.jpg"), slide);

  // A single trailing newline is enough to make the preview undecodable. The slide is valid here,
  // and the check below shows that it is not stored on its own when its partner fails.
  const auto undecodable = h.request({{"cmd", "saveQueueBlobs"},
                                      {"qid", "Q8"},
                                      {"previewB64", std::string(previewB64) + "\n"},
                                      {"slideB64", slideB64}});
  ASSERT_TRUE(undecodable);
  EXPECT_EQ(*undecodable, (json{{"ok", false}, {"error", "Base64 çözülemedi"}}));
  EXPECT_FALSE(fs::exists(blobs / "Q8_slide.jpg"));

  const auto missing = h.request({{"cmd", "saveQueueBlobs"}, {"qid", "../Q9"}, {"previewB64", ""}, {"slideB64", ""}});
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, (json{{"ok", false}, {"error", "Eksik veri"}}));
  // The JSON requests hold their own copies of the text, but both buffers are read again for the
  // Q8 request, so they are freed only here.
  g_free(previewB64);
  g_free(slideB64);
}

// At 5000 bytes the files are above the size limit, so all 60000 must be listed. The scan is
// posted, not requested, because `request` would wait for the answer and leave no time for pings.
TEST(HotFolderCommands, PageKeepsGettingAnswersWhileALargeFolderIsScanned) {
  GuiHarness h;
  const fs::path folder = h.home() / "large";
  fs::create_directories(folder);
  constexpr int kFiles = 60000;
  for (int i = 0; i < kFiles; ++i) makeFile(folder / ("IMG_" + std::to_string(i) + ".jpg"), 5000);

  h.post({{"reqId", "scan"}, {"cmd", "scanHotFolder"}, {"path", folder.string()}});
  EXPECT_GE(repliesBeforeSlowOne(h, "scan"), 1);
  ASSERT_EQ(h.replies("scan").size(), 1u);
  EXPECT_EQ(h.replies("scan")[0]["files"].size(), static_cast<std::size_t>(kFiles));
}

// Both base64 lengths are multiples of four, so they need no padding: 16000000 characters give
// 12000000 bytes and 32000000 give 24000000, together the 36000000 expected below.
TEST(HotFolderCommands, PageKeepsGettingAnswersWhileLargeBlobsAreStored) {
  GuiHarness h;
  // 48 MB of base64 made in the page itself; "A" repeated decodes to zero bytes.
  h.postScript(
      "{reqId: 'blobs', cmd: 'saveQueueBlobs', qid: 'big', previewB64: 'A'.repeat(16000000), "
      "slideB64: 'A'.repeat(32000000)}");
  EXPECT_GE(repliesBeforeSlowOne(h, "blobs"), 1);
  ASSERT_EQ(h.replies("blobs").size(), 1u);
  EXPECT_EQ(h.replies("blobs")[0]["totalPayloadBytes"], 36000000);
  EXPECT_EQ(fs::file_size(h.storageRoot() / "queue_blobs" / "big_slide.jpg"), 24000000u);
}

}  // namespace
}  // namespace qv::testing
