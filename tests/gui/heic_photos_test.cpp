// The station's own page in the real web view, with the real station behind it: the setting
// "HEIC/HEIF fotoğraflarını da al" in Ayarlar, and what it changes for an iPhone photo in the hot folder.

#include "harness.h"
#include "unit/vips_images.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

json readConfig(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(in, nullptr, false);
}

TEST(HeicPhotos, SettingInAyarlarBringsIPhonePhotosInPreparedByTheStation) {
  GuiHarness h({.resourceRoot = binaryDir() / "web", .extraBody = ""});
  const fs::path hot = h.home() / "Canli_Cekim";
  fs::create_directories(hot);
  // A pattern, so that the file is larger than the 4096 bytes the scan passes over.
  const std::string heic = encodeImage(
      makeVipsImage(1200, 800, 3, [](int x, int y, int b) { return (x * 31 + y * 17 + b * 71) % 256; }), ".heic[Q=80]");
  ASSERT_GT(heic.size(), 4096u) << "libheif cannot write HEIC here";
  std::ofstream(hot / "IMG_0001.HEIC", std::ios::binary) << heic;

  // A config.json written before the setting existed.
  fs::create_directories(h.storageRoot());
  std::ofstream(h.storageRoot() / "config.json")
      << json{{"version", 3}, {"hotFolder", hot.string()}, {"sendFaces", false}}.dump();
  h.evalJs("window.__before = true");
  webkit_web_view_load_uri(h.webView(), "qvapp://local/app.html");
  ASSERT_TRUE(h.pumpUntil(
      [&] {
        return h.evalJs("!window.__before && window.__qvStation && window.__qvStation.status().hotFolder === " +
                        json(hot.string()).dump() + " ? true : false") == true;
      },
      30000));

  // Off: two scans and more go by without the photo being taken.
  h.pumpFor(4500);
  EXPECT_EQ(h.evalJs("window.__qvStation.items().length"), 0);
  EXPECT_EQ(h.evalJs("document.getElementById('commands-notice').hidden"), true);

  h.evalJs("document.getElementById('btn-settings').click(); true");
  const std::string box = "document.querySelector('#settings-form input[name=heicPhotos]')";
  EXPECT_EQ(h.evalJs(box + ".checked"), false);
  EXPECT_EQ(h.evalJs(box + ".closest('label').textContent.trim()"), "HEIC/HEIF fotoğraflarını da al");
  h.evalJs(box + ".click(); document.getElementById('settings-form').requestSubmit(); true");
  ASSERT_TRUE(h.pumpUntil([&] { return h.evalJs("document.getElementById('settings').hidden") == true; }, 15000));
  EXPECT_EQ(readConfig(h.storageRoot() / "config.json").value("heicPhotos", false), true);

  // On: taken and prepared by the station (there is no web service, so it waits as ready).
  const std::string item = "window.__qvStation.items().find((i) => i.name === 'IMG_0001.HEIC')";
  ASSERT_TRUE(h.pumpUntil([&] { return h.evalJs("(" + item + ")?.state === 'ready'") == true; }, 60000))
      << h.evalJs("JSON.stringify(" + item + " ?? null)").dump();
  const json prepared =
      h.evalJs("(({ path, previewFile, slideFile }) => ({ path, previewFile, slideFile }))(" + item + ")");
  EXPECT_EQ(prepared["path"], (hot / "IMG_0001.HEIC").string());
  const Decoded preview = decodedHeader(readBytes(prepared["previewFile"].get<std::string>()));
  EXPECT_EQ(preview.width, 1200);
  EXPECT_EQ(preview.height, 800);
  EXPECT_EQ(h.evalJs("document.getElementById('commands-notice').hidden"), true);

  // Once its preview is gone (published), the row's thumbnail is made by the station from the photo:
  // the page's own worker cannot decode it.
  fs::remove(prepared["previewFile"].get<std::string>());
  h.evalJs("window.__thumb = null; window.__qvStation.stationThumbnail((" + item +
           ").path).then(async (blob) => { const bitmap = await createImageBitmap(blob);"
           " window.__thumb = [blob.type, bitmap.width, bitmap.height]; },"
           " (err) => { window.__thumb = String(err); }); true");
  ASSERT_TRUE(h.pumpUntil([&] { return !h.evalJs("window.__thumb").is_null(); }, 30000));
  EXPECT_EQ(h.evalJs("window.__thumb"), json::array({"image/jpeg", 160, 107}));
}

// After a restart the list is rebuilt from "processed_files.json": a published iPhone photo has no
// preview any more and the page cannot decode it, so its row's thumbnail is made by the station.
TEST(HeicPhotos, PublishedRowGetsItsThumbnailFromTheStationAfterARestart) {
  GuiHarness h({.resourceRoot = binaryDir() / "web", .extraBody = ""});
  const fs::path hot = h.home() / "Canli_Cekim";
  fs::create_directories(hot);
  const std::string heic = encodeImage(solidImage(1200, 800, {30, 200, 30}), ".heic[Q=80]");
  ASSERT_FALSE(heic.empty()) << "libheif cannot write HEIC here";
  const fs::path photo = hot / "IMG_0001.HEIC";
  std::ofstream(photo, std::ios::binary) << heic;
  const std::string key = photo.string() + "|IMG_0001.HEIC_" + std::to_string(heic.size());
  fs::create_directories(h.storageRoot());
  std::ofstream(h.storageRoot() / "config.json")
      << json{{"version", 3}, {"hotFolder", hot.string()}, {"sendFaces", false}, {"heicPhotos", true}}.dump();
  std::ofstream(h.storageRoot() / "processed_files.json")
      << json{{"version", 2},
              {"files",
               {{key, {{"name", "IMG_0001.HEIC"}, {"path", photo.string()}, {"photoId", 7}, {"at", 1797000004000}}}}}}
             .dump();

  h.evalJs("window.__before = true");
  webkit_web_view_load_uri(h.webView(), "qvapp://local/app.html");
  const std::string thumb =
      "[...document.querySelectorAll('#list .item')].find((row) => row.querySelector('.name').textContent === "
      "'IMG_0001.HEIC')?.querySelector('.thumb')";
  ASSERT_TRUE(h.pumpUntil(
      [&] {
        return h.evalJs("!window.__before && (" + thumb + ")?.getAttribute('src')?.startsWith('blob:') === true") ==
               true;
      },
      30000))
      << h.evalJs("JSON.stringify(window.__qvStation?.items() ?? null)").dump();
  EXPECT_EQ(h.evalJs("window.__qvStation.items()[0].state"), "uploaded") << "restored as published";
  ASSERT_TRUE(h.pumpUntil([&] { return h.evalJs("(" + thumb + ").naturalWidth") == 160; }, 5000));
  EXPECT_EQ(h.evalJs("(" + thumb + ").naturalHeight"), 107);
}

}  // namespace
}  // namespace qv::testing
