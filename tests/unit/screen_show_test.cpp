// The venue screen's rules: which monitor the show goes to, its slide folder (kept by a link,
// bounded, oldest out first), and what the show's page may say.

#include "screen/monitor_choice.h"
#include "screen/screen_feed.h"
#include "screen/screen_slides.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace qv::screen {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The three lie side by side with no gap: the projector starts at x 1920, where the laptop ends,
// and the TV at 1920 + 1280 = 3200.
const Monitor kLaptop{"eDP-1", 0, 0, 1920, 1080, true};
const Monitor kProjector{"HDMI-1", 1920, 0, 1280, 720, false};
const Monitor kTv{"DP-2", 3200, 0, 3840, 2160, false};

// Station and result are both indexes into the case's own list, so the same monitor may have
// another number in another row. An empty `wanted` means that no monitor was chosen.
TEST(MonitorChoice, TheShowGoesToTheChosenMonitorElseOneTheStationIsNotOn) {
  struct Case {
    const char* what;
    std::vector<Monitor> monitors;
    std::string wanted;
    std::optional<std::size_t> station;
    std::optional<std::size_t> chosen;
  };
  // A wanted name that is not in the list counts as no choice, so "DP-2" unplugged falls back to
  // index 1, away from the station at 0. With a single monitor the show shares it with the
  // station. With the station's place unknown the first monitor is taken, and with no monitors
  // there is no index at all. "Ekran 2" is index 1, as places are counted from one.
  const std::vector<Case> cases = {
      {"none chosen: the one the station is not on", {kLaptop, kProjector}, "", 0, 1},
      {"the station on the second", {kLaptop, kProjector}, "", 1, 0},
      {"chosen by name", {kLaptop, kProjector, kTv}, "DP-2", 0, 2},
      {"the station's own, when chosen", {kLaptop, kProjector}, "eDP-1", 0, 0},
      {"the chosen one unplugged", {kLaptop, kProjector}, "DP-2", 0, 1},
      {"one monitor", {kLaptop}, "HDMI-1", 0, 0},
      {"the station's window not on screen", {kLaptop, kProjector}, "", std::nullopt, 0},
      {"a monitor without a name is known by its place", {kLaptop, {"", 1920, 0, 800, 600, false}}, "Ekran 2", 0, 1},
      {"no monitor", {}, "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chooseShowMonitor(c.monitors, c.wanted, c.station), c.chosen) << c.what;
  }
}

TEST(MonitorChoice, TheListNamesEachMonitorWithItsSizeAndTheOneTheShowWouldGoTo) {
  // Nothing is chosen and the station is on index 0, so the reply must name index 1, by the same
  // rule as the choice itself.
  const json reply = monitorsReply({kLaptop, kProjector}, 0, "");
  EXPECT_EQ(reply["showMonitor"], "HDMI-1");
  ASSERT_EQ(reply["monitors"].size(), 2u);
  EXPECT_EQ(reply["monitors"][0]["label"], "eDP-1 (1920×1080)");
  EXPECT_EQ(reply["monitors"][0]["station"], true);
  EXPECT_EQ(reply["monitors"][1]["id"], "HDMI-1");
  EXPECT_EQ(reply["monitors"][1]["x"], 1920);
  EXPECT_EQ(reply["monitors"][1]["station"], false);
  // With no monitors the member is still there as an empty text, neither missing nor null.
  EXPECT_EQ(monitorsReply({}, std::nullopt, "")["showMonitor"], "");
}

// Each test gets a root of its own with the blob folder in it. The slide folder is left uncreated,
// so the first keepScreenSlide of a test has to make it.
class ScreenFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::makeTempDir("qv-screen-XXXXXX");
    blobs_ = root_ / "queue_blobs";
    folder_ = root_ / kScreenFolderName;
    fs::create_directories(blobs_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // The stream is a temporary, closed at the end of its statement, so the bytes are on file before
  // the path is handed on.
  std::string blob(const std::string& name, std::size_t bytes) {
    const fs::path file = blobs_ / name;
    std::ofstream(file, std::ios::binary) << std::string(bytes, 'x');
    return file.string();
  }

  // Sets when a slide was kept, `secondsAgo` before now.
  void keptAgo(const std::string& id, int secondsAgo) {
    // The stat makes a missing slide fail here by name of the check. utime counts in whole
    // seconds, so the ages given must differ by more than the test's own running time, as steps of
    // 10 do.
    struct stat info {};
    ASSERT_EQ(::stat(screenSlidePath(folder_, id).c_str(), &info), 0);
    struct utimbuf times {};
    times.actime = times.modtime = ::time(nullptr) - secondsAgo;
    ASSERT_EQ(::utime(screenSlidePath(folder_, id).c_str(), &times), 0);
  }

  fs::path root_, blobs_, folder_;
};

TEST_F(ScreenFolder, ASlideIsKeptByALinkAndOutlivesItsQueueBlob) {
  const std::string slide = blob("q1_slide.jpg", 1000);
  const json kept = keepScreenSlide(folder_, blobs_, "q1", slide);
  ASSERT_EQ(kept["ok"], true) << kept;
  // Blob and slide folders share one root, hence one file system, which a hard link cannot leave.
  EXPECT_EQ(kept["linked"], true);
  EXPECT_EQ(kept["bytes"], 1000);
  EXPECT_EQ(kept["file"], (folder_ / "q1.jpg").string());
  struct stat a {
  }, b{};
  ASSERT_EQ(::stat(slide.c_str(), &a), 0);
  ASSERT_EQ(::stat((folder_ / "q1.jpg").c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);  // no copy
  // The upload's success removes the queue blob: the show keeps its slide.
  fs::remove(slide);
  // Removing one name of a hard-linked file leaves its data until the last name is gone.
  EXPECT_EQ(fs::file_size(folder_ / "q1.jpg"), 1000u);
  // Kept again (made again from the original): replaced in one step, no leftovers.
  EXPECT_EQ(keepScreenSlide(folder_, blobs_, "q1", blob("q1b_slide.jpg", 2000))["ok"], true);
  EXPECT_EQ(fs::file_size(folder_ / "q1.jpg"), 2000u);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(ScreenFolder, OnlyAQueueBlobIsKept) {
  const fs::path outside = root_ / "elsewhere.jpg";
  std::ofstream(outside) << "secret";
  // The link's own name lies in the blob folder, so a check of the parent folder alone would let
  // its target through.
  fs::create_symlink(outside, blobs_ / "link_slide.jpg");
  fs::create_directories(blobs_ / "sub");
  std::ofstream(blobs_ / "sub" / "x_slide.jpg") << "x";
  // The path with ".." begins with the blob folder's text yet names the file outside, so comparing
  // prefixes would not be enough. A file in a subfolder is refused too: a blob lies directly in
  // the folder.
  for (const std::string& path :
       {outside.string(), (blobs_ / "link_slide.jpg").string(), (blobs_ / "sub" / "x_slide.jpg").string(),
        (blobs_ / "gone_slide.jpg").string(), (blobs_ / ".." / "elsewhere.jpg").string(), std::string()}) {
    const json kept = keepScreenSlide(folder_, blobs_, "q1", path);
    EXPECT_EQ(kept["ok"], false) << path;
    // All refusals give the same error with the path as it was sent, whether the file is missing
    // or merely not allowed.
    EXPECT_EQ(kept["error"], "Slayt dosyası bulunamadı: " + path);
  }
  EXPECT_FALSE(fs::exists(folder_ / "q1.jpg"));
}

TEST_F(ScreenFolder, PastTheCapTheSlidesKeptLongestAgoGoFirst) {
  for (const std::string id : {"a", "b", "c", "d"}) {
    ASSERT_EQ(keepScreenSlide(folder_, blobs_, id, blob(id + "_slide.jpg", 100))["ok"], true);
  }
  keptAgo("a", 30);
  keptAgo("b", 40);
  keptAgo("c", 20);
  keptAgo("d", 50);                                                // the oldest, but the one just kept
  std::ofstream(folder_ / "notes.txt") << std::string(1000, 'n');  // not a slide: neither counted nor removed
  // Four slides of 100 bytes make 400 against a cap of 250. d is spared by the third argument, so
  // b (40 s) goes first, leaving 300, then a (30 s), leaving 200, and c stays. Counting the 1000
  // bytes of notes.txt would have cost c as well.
  EXPECT_EQ(trimScreenFolder(folder_, 250, "d"), 2);
  EXPECT_TRUE(fs::exists(folder_ / "d.jpg"));
  EXPECT_TRUE(fs::exists(folder_ / "c.jpg"));
  EXPECT_FALSE(fs::exists(folder_ / "a.jpg"));
  EXPECT_FALSE(fs::exists(folder_ / "b.jpg"));
  EXPECT_TRUE(fs::exists(folder_ / "notes.txt"));
  // The 200 bytes left fit the cap, so nothing goes even with no slide spared.
  EXPECT_EQ(trimScreenFolder(folder_, 250), 0);
  EXPECT_TRUE(dropScreenSlide(folder_, "c"));
  // The second drop finds no file and says so by false.
  EXPECT_FALSE(dropScreenSlide(folder_, "c"));
}

TEST(ScreenSlideId, NamesOneFileOfTheFolder) {
  for (const char* good : {"qm4x2k1c-1a9f3", "A_b-9"}) EXPECT_TRUE(isScreenSlideId(good)) << good;
  // An id becomes a file name, so dots, slashes and spaces are refused, as are 129 characters. The
  // length 3 keeps the zero byte in the last one, which would otherwise be cut to a valid "a".
  for (const std::string bad : {std::string(), std::string(".."), std::string("a/b"), std::string("a.jpg"),
                                std::string("a b"), std::string(129, 'a'), std::string("a\0b", 3)}) {
    EXPECT_FALSE(isScreenSlideId(bad)) << bad;
  }
}

TEST(ScreenFeed, OnlyTheShowsOwnPageIsHeardAndOnlyWhatItMaySay) {
  // A query or fragment may follow the page's address, but a longer file name, another scheme or
  // another folder makes it a different page.
  for (const char* uri :
       {"qvapp://local/screen.html", "qvapp://local/screen.html?x=1", "qvapp://local/screen.html#a"}) {
    EXPECT_TRUE(isScreenPageUri(uri)) << uri;
  }
  for (const char* uri : {"qvapp://local/app.html", "qvapp://local/screen.htmlx", "https://local/screen.html",
                          "qvapp://local/js/screen.html"}) {
    EXPECT_FALSE(isScreenPageUri(uri)) << uri;
  }
  // The message is rebuilt from the members known for its kind, so "extra" does not get through.
  EXPECT_EQ(screenPageMessage(json{{"kind", "shown"}, {"id", "q1"}, {"extra", 1}}),
            (json{{"kind", "shown"}, {"id", "q1"}}));
  EXPECT_EQ(screenPageMessage(json{{"kind", "ready"}}), (json{{"kind", "ready"}}));
  // In turn: an id missing, an id that is a path, a kind not on the list, no kind, and a list in
  // place of an object.
  for (const json& bad :
       {json{{"kind", "shown"}}, json{{"kind", "failed"}, {"id", "../x"}}, json{{"kind", "openExternal"}, {"id", "q1"}},
        json{{"cmd", "getSystemState"}}, json::array({"shown"})}) {
    EXPECT_EQ(screenPageMessage(bad), std::nullopt) << bad;
  }
  // The script first tests that the function exists, so running it before the page has defined one
  // does nothing.
  EXPECT_EQ(screenEventScript(json{{"kind", "closed"}}),
            "window.__qvScreenEvent && window.__qvScreenEvent({\"kind\":\"closed\"});");
  EXPECT_EQ(screenFeedScript(json{{"slides", json::array()}}),
            "window.__qvScreenFeed && window.__qvScreenFeed({\"slides\":[]});");
}

}  // namespace
}  // namespace qv::screen
