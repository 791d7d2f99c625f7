/*
 * Drives the station's folder watching and photo preparing from the page's side, through real
 * files in the harness's home folder. Each test builds its own harness, sends a command with
 * `request`, then checks the reply against the events the page logged and the files on disk. The
 * watch test depends on its order: the watch is confirmed before a file is written, and stopped
 * before the silence is measured. The prepare tests read their results from `queue_blobs` under
 * the storage root, where file names start with the `qid` of the request.
 */
#include "harness.h"
#include "support/test_images.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

// An existing file is replaced. The stream closes on return, and that close is what the "closed"
// event reports.
void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Looks through everything logged so far, so it can be polled in `pumpUntil`; an event logged
// twice still counts as one match.
bool hasEvent(GuiHarness& h, const std::string& name, const std::string& kind) {
  for (const auto& e : h.events("__qvHotFolderEvent")) {
    if (e[0]["name"] == name && e[0]["event"] == kind) return true;
  }
  return false;
}

TEST(FolderWatch, PageHearsOfPhotosWrittenAndRenamedIntoTheWatchedFolder) {
  GuiHarness h;
  // The space and the non-ASCII letters check that the path comes back unchanged in replies and
  // events.
  const fs::path folder = h.home() / "Canlı Çekim";
  fs::create_directories(folder);

  const auto started = h.request({{"cmd", "watchHotFolder"}, {"path", folder.string()}});
  ASSERT_TRUE(started);
  EXPECT_EQ(*started, (json{{"ok", true}, {"watching", true}}));

  const std::string photo = makeImage("jpeg", 640, 480, 0x3366ccff);
  writeFile(folder / "DSC_0001.JPG", photo);
  // Written under a temporary name and then renamed, so the final name is announced as "movedIn"
  // and not as "closed".
  writeFile(folder / "DSC_0002.JPG.part", photo);
  fs::rename(folder / "DSC_0002.JPG.part", folder / "DSC_0002.JPG");
  // Waits for both files, in whichever order their events arrive.
  ASSERT_TRUE(h.pumpUntil([&] { return hasEvent(h, "DSC_0001.JPG", "closed") && hasEvent(h, "DSC_0002.JPG", "movedIn"); }));
  for (const auto& e : h.events("__qvHotFolderEvent")) {
    const json& event = e[0];
    EXPECT_EQ(e.size(), 1u);
    // Other kinds of event may be logged too; only these two are held to the full size and
    // signature.
    if (event["event"] != "closed" && event["event"] != "movedIn") continue;
    const std::string name = event["name"];
    EXPECT_EQ(event["path"], (folder / name).string());
    EXPECT_EQ(event["size"], photo.size());
    EXPECT_EQ(event["sig"], name + "_" + std::to_string(photo.size()));
  }

  // The scan gives the same signature for the same file.
  const auto scan = h.request({{"cmd", "scanHotFolder"}, {"path", folder.string()}});
  ASSERT_TRUE(scan);
  EXPECT_EQ((*scan)["files"][0]["sig"], "DSC_0001.JPG_" + std::to_string(photo.size()));

  const auto stopped = h.request({{"cmd", "watchHotFolder"}, {"path", ""}});
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, (json{{"ok", true}, {"watching", false}}));
  // Counted after the stop is confirmed, so that earlier events cannot be mistaken for new ones.
  const auto heard = h.events("__qvHotFolderEvent").size();
  writeFile(folder / "DSC_0003.JPG", photo);
  h.pumpFor(600);
  EXPECT_EQ(h.events("__qvHotFolderEvent").size(), heard);

  // An absolute path that does not exist fails as unwatchable, while a relative one is refused as
  // missing data, without a "watching" field.
  const auto missing = h.request({{"cmd", "watchHotFolder"}, {"path", (h.home() / "yok").string()}});
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, (json{{"ok", false}, {"watching", false}, {"error", "Klasör izlenemiyor: " + (h.home() / "yok").string()}}));
  const auto relative = h.request({{"cmd", "watchHotFolder"}, {"path", "Canli"}});
  ASSERT_TRUE(relative);
  EXPECT_EQ(*relative, (json{{"ok", false}, {"error", "Eksik veri"}}));
}

TEST(PreparePhoto, StationMakesBothImagesIntoTheQueueBlobs) {
  GuiHarness h({.resourceRoot = binaryDir() / "web", .extraBody = ""});
  const fs::path photo = h.home() / "IMG_0001.jpg";
  // Orientation 6 turns the stored 3000x2000 pixels into an upright 2000x3000 photo, so the sizes
  // expected below are portrait.
  writeFile(photo, makeJpegWithOrientation(3000, 2000, 0xcc3333ff, 6));

  const auto reply = h.request({{"cmd", "preparePhoto"}, {"path", photo.string()}, {"qid", "qm1-a"}}, 60000);
  ASSERT_TRUE(reply);
  const fs::path blobs = h.storageRoot() / "queue_blobs";
  EXPECT_EQ((*reply)["ok"], true) << reply->dump();
  EXPECT_EQ((*reply)["previewFile"], (blobs / "qm1-a_prev.jpg").string());
  EXPECT_EQ((*reply)["slideFile"], (blobs / "qm1-a_slide.jpg").string());
  // The height is brought to 2560, so the width is 2000 * 2560 / 3000 = 1706.67, rounded to 1707.
  EXPECT_EQ((*reply)["slideWidth"], 1707);
  EXPECT_EQ((*reply)["slideHeight"], 2560);
  EXPECT_EQ((*reply)["previewHeight"], 1600);
  EXPECT_EQ((*reply)["previewBytes"], fs::file_size(blobs / "qm1-a_prev.jpg"));

  // The list's thumbnail, as the page's preparing hands it on, is an image WebKit shows upright.
  const json thumb = h.callAsync(R"JS(
    const { createNativePreparer } = await import('qvapp://local/js/native/prepare.js');
    const { createBridge, stationPost } = await import('qvapp://local/js/native/bridge.js');
    const bridge = createBridge({ post: stationPost(window) });
    const hooks = {};
    bridge.install(hooks);
    const recordReply = window.__qvNativeReply;
    window.__qvNativeReply = (reqId, payload) => hooks.__qvNativeReply(reqId, payload) || recordReply(reqId, payload);
    const r = await createNativePreparer({ bridge }).prepare({ path: )JS" + json(photo.string()).dump() + R"JS(, qid: 'qm1-c' });
    const img = new Image();
    img.src = URL.createObjectURL(r.thumb);
    await img.decode();
    return { type: r.thumb.type, width: img.naturalWidth, height: img.naturalHeight };
  )JS", 60000);
  // Same proportions at height 160: 2000 * 160 / 3000 = 106.67, rounded to 107.
  EXPECT_EQ(thumb, (json{{"type", "image/jpeg"}, {"width", 107}, {"height", 160}}));

  // A folder in place of a photo must fail and leave no preview behind.
  const auto refused = h.request({{"cmd", "preparePhoto"}, {"path", h.home().string()}, {"qid", "qm1-b"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["ok"], false);
  EXPECT_FALSE(fs::exists(blobs / "qm1-b_prev.jpg"));
}

// Asked with previewFirst, the page hears of the stored preview before the reply arrives.
TEST(PreparePhoto, PreviewFirstReachesThePageBeforeTheReply) {
  GuiHarness h;
  const fs::path photo = h.home() / "IMG_0002.jpg";
  writeFile(photo, makeJpegWithOrientation(3000, 2000, 0x33cc33ff, 1));

  // A `reqId` of its own lets the reply be found in the log below.
  const auto reply = h.request({{"reqId", "pf-1"}, {"cmd", "preparePhoto"}, {"path", photo.string()}, {"qid", "qm2-a"},
                                {"previewFirst", true}}, 60000);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["ok"], true) << reply->dump();
  const fs::path preview = h.storageRoot() / "queue_blobs" / "qm2-a_prev.jpg";
  std::vector<std::string> order;
  for (const auto& entry : h.log()) {
    if (entry["kind"] == "reply" && entry["reqId"] == "pf-1") order.push_back("reply");
    if (entry["kind"] == "event" && entry["hook"] == "__qvPreviewStored") {
      order.push_back("preview");
      EXPECT_EQ(entry["args"], json::array({json{{"qid", "qm2-a"}, {"previewFile", preview.string()},
                                                 {"previewWidth", 1600}, {"previewHeight", 1067}}}));
    }
  }
  // Comparing the whole list also proves that the preview event and the reply each came exactly
  // once.
  EXPECT_EQ(order, (std::vector<std::string>{"preview", "reply"}));
  EXPECT_EQ((*reply)["previewFile"], preview.string());
  EXPECT_EQ((*reply)["previewBytes"], fs::file_size(preview));
}

}  // namespace
}  // namespace qv::testing
