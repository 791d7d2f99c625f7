/*
 * Checks how items dropped from the file manager become the message for the page. The URI rules
 * are tried on plain strings, for which no file has to exist. The payload tests use real files,
 * folders and links, made anew for each test: finderDropPayload sorts them into folders and
 * photos, and finderDropScript wraps the result in a call that does nothing when the page has no
 * handler. Whether RAW files count as photos is a switch outside the fixture, so a test that turns
 * it on has to turn it off again.
 */
#include "hotfolder/finder_drop.h"
#include "temp_folder.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qv::testing::TempFolder;

// The path must be absolute, as GLib makes no URI from a relative one. GLib hands over the string
// it allocates, so it is copied and then freed here.
std::string uriOf(const fs::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text(uri);
  g_free(uri);
  return text;
}

TEST(FinderDrop, OnlyLocalFileUrisAreKeptInOrder) {
  const std::vector<std::string> uris = {
      "https://example.com/a.jpg",   "file:///tmp/b%20c.jpg", "file://localhost/tmp/d.jpg",
      "file://other-host/tmp/e.jpg", "text that is no URI",   "file:///tmp/f",
  };
  // An empty host and "localhost" both mean this machine; another host is dropped even with the
  // file scheme. The kept URIs stay escaped as they came.
  EXPECT_EQ(qv::hotfolder::fileUrisOnly(uris),
            (std::vector<std::string>{"file:///tmp/b%20c.jpg", "file://localhost/tmp/d.jpg", "file:///tmp/f"}));
  EXPECT_EQ(qv::hotfolder::localPathOfFileUri("file:///tmp/b%20c.jpg"), "/tmp/b c.jpg");
  EXPECT_EQ(qv::hotfolder::localPathOfFileUri("file://localhost/tmp/d.jpg"), "/tmp/d.jpg");
  EXPECT_FALSE(qv::hotfolder::localPathOfFileUri("file://other-host/tmp/e.jpg"));
}

class FinderDropPayload : public ::testing::Test {
 protected:
  // Several names are chosen to mislead: "album.jpg" is a folder, "jpg" is a file without an
  // extension, and two extensions are in capitals.
  void SetUp() override {
    fs::create_directories(temp_.path() / "Foto");
    fs::create_directories(temp_.path() / "album.jpg");
    qv::testing::writeBytes(temp_.path() / "x.JPG", std::string(2048, 'x'));
    qv::testing::writeBytes(temp_.path() / "PHOTO.WEBP", std::string(10, 'x'));
    qv::testing::writeBytes(temp_.path() / "notes.txt", "n");
    qv::testing::writeBytes(temp_.path() / "scan.tif", "t");
    qv::testing::writeBytes(temp_.path() / "jpg", "no extension");
    fs::create_symlink(temp_.path() / "Foto", temp_.path() / "link-to-folder");
    fs::create_symlink(temp_.path() / "x.JPG", temp_.path() / "link.jpg");
  }
  std::string uri(const char* name) const { return uriOf(temp_.path() / name); }
  std::string path(const char* name) const { return (temp_.path() / name).string(); }

  TempFolder temp_;
};

TEST_F(FinderDropPayload, SortsFoldersAndPhotosInDropOrder) {
  // "gone.jpg" was never created. It is left out without an error, as are the text file, the TIFF
  // and the file named "jpg".
  const json payload = qv::hotfolder::finderDropPayload({uri("x.JPG"), uri("Foto"), uri("notes.txt"), uri("gone.jpg"),
                                                         uri("album.jpg"), uri("PHOTO.WEBP"), uri("scan.tif"),
                                                         uri("jpg"), uri("link-to-folder"), uri("link.jpg")});
  // Folders are known by what they are, not by name, and a link to a folder counts as one. The
  // link to the photo has the length of its target's path as its size, which is what a symbolic
  // link itself measures.
  const json expected = {
      {"folders", {path("Foto"), path("album.jpg"), path("link-to-folder")}},
      {"files",
       {{{"path", path("x.JPG")}, {"name", "x.JPG"}, {"size", 2048}},
        {{"path", path("PHOTO.WEBP")}, {"name", "PHOTO.WEBP"}, {"size", 10}},
        // A link to a photo is reported with the link's own size, as the file manager lists it.
        {{"path", path("link.jpg")}, {"name", "link.jpg"}, {"size", static_cast<std::int64_t>(path("x.JPG").size())}}}},
  };
  EXPECT_EQ(payload, expected);
}

// RAW files join the drop's photos only while the page's watch asked for them.
TEST_F(FinderDropPayload, RawFilesOnlyWhenAsked) {
  qv::testing::writeBytes(temp_.path() / "IMG_1.CR3", std::string(30, 'r'));
  qv::testing::writeBytes(temp_.path() / "d.nef", std::string(20, 'r'));
  const std::vector<std::string> dropped = {uri("IMG_1.CR3"), uri("x.JPG"), uri("d.nef")};
  const json photo = {{"path", path("x.JPG")}, {"name", "x.JPG"}, {"size", 2048}};
  // The switch is global to the process, so this also shows that no earlier test left it on.
  ASSERT_FALSE(qv::hotfolder::dropsTakeRaw()) << "off until a watch asks";
  EXPECT_EQ(qv::hotfolder::finderDropPayload(dropped)["files"], json::array({photo}));
  qv::hotfolder::setDropsTakeRaw(true);
  EXPECT_EQ(qv::hotfolder::finderDropPayload(dropped)["files"],
            json::array({{{"path", path("IMG_1.CR3")}, {"name", "IMG_1.CR3"}, {"size", 30}},
                         photo,
                         {{"path", path("d.nef")}, {"name", "d.nef"}, {"size", 20}}}));
  // Needed beyond the check that follows: left on, the switch would carry over into later tests in
  // the same process.
  qv::hotfolder::setDropsTakeRaw(false);
  EXPECT_EQ(qv::hotfolder::finderDropPayload(dropped)["files"], json::array({photo}));
}

TEST_F(FinderDropPayload, NothingUsableStillGivesTwoEmptyLists) {
  const auto script = qv::hotfolder::finderDropScript({uri("notes.txt"), uri("gone.png")});
  ASSERT_TRUE(script);
  // The exact text is fixed: "files" comes before "folders" because the keys are sorted.
  EXPECT_EQ(*script, "window.__qvHandleFinderDrop && window.__qvHandleFinderDrop({\"files\":[],\"folders\":[]});");
}

TEST_F(FinderDropPayload, ScriptCarriesTheCompactObject) {
  const auto script = qv::hotfolder::finderDropScript({uri("Foto")});
  ASSERT_TRUE(script);
  // The path goes through json's own dump so that its quoting matches the script's.
  EXPECT_EQ(*script, "window.__qvHandleFinderDrop && window.__qvHandleFinderDrop({\"files\":[],\"folders\":[" +
                         json(path("Foto")).dump() + "]});");
}

}  // namespace
