/*
 * Checks the rules the station applies at start: the size and place of its window, its machine id
 * and display name, and the folders it stores into and loads from. The window and identity tests
 * feed tables of inputs to functions and compare the results. The folder tests build small trees
 * in temporary folders, so they touch no real installation, and several of them change the tree
 * between calls to show which location wins or what is remembered.
 */
#include "app/resource_root.h"
#include "app/station_identity.h"
#include "app/storage_root.h"
#include "app/window_frame.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace qv::testing {
namespace {

struct FrameCase {
  std::optional<app::Rect> workArea;
  app::Rect expected;
};

TEST(WindowFrame, SizeAndCentring) {
  // The expected sizes fit 94% of the width up to 1440 and 92% of the height up to 910, centred in
  // the work area. For 1280x777 at y 23: the width is 1203.2, x is (1280 - 1203.2) / 2 = 38.4, the
  // height is 714.84 and y is 23 + 31.08 = 54.08. The row without a work area matches a 1440x900
  // screen at the origin.
  const std::vector<FrameCase> cases = {
      {std::nullopt, {43.2, 36, 1353.6, 828}},
      {app::Rect{0, 0, 2560, 1415}, {560, 252.5, 1440, 910}},
      {app::Rect{0, 23, 1280, 777}, {38.4, 54.08, 1203.2, 714.84}},
      {app::Rect{1920, 0, 1920, 1050}, {1920 + 240, 70, 1440, 910}},
  };
  for (const auto& c : cases) {
    const app::Rect frame = app::mainWindowFrame(c.workArea);
    // Values such as 43.2 have no exact binary form, so the comparison allows a tiny rounding
    // difference.
    EXPECT_NEAR(frame.x, c.expected.x, 1e-9);
    EXPECT_NEAR(frame.y, c.expected.y, 1e-9);
    EXPECT_NEAR(frame.width, c.expected.width, 1e-9);
    EXPECT_NEAR(frame.height, c.expected.height, 1e-9);
  }
}

TEST(StationIdentity, HardwareUuidFromMachineId) {
  // Exactly 32 hex digits in either case are accepted, with at most one newline after them; the
  // bad rows have 31 digits, 33 characters, a "g" or two newlines. No content at all gives the
  // FALLBACK name, while content that does not fit gives UNKNOWN.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"3d1219c7c4c5404aaa1f6d2a48adfda4\n", "3D1219C7-C4C5-404A-AA1F-6D2A48ADFDA4"},
      {"3D1219C7C4C5404AAA1F6D2A48ADFDA4", "3D1219C7-C4C5-404A-AA1F-6D2A48ADFDA4"},
      {std::nullopt, "MAC-FALLBACK-UUID"},
      {"", "MAC-UNKNOWN-UUID"},
      {"uninitialized\n", "MAC-UNKNOWN-UUID"},
      {"3d1219c7c4c5404aaa1f6d2a48adfda", "MAC-UNKNOWN-UUID"},
      {"3d1219c7c4c5404aaa1f6d2a48adfda4x", "MAC-UNKNOWN-UUID"},
      {"3d1219c7c4c5404aaa1f6d2a48adfdg4", "MAC-UNKNOWN-UUID"},
      {"3d1219c7c4c5404aaa1f6d2a48adfda4\n\n", "MAC-UNKNOWN-UUID"},
  };
  for (const auto& [content, expected] : cases) {
    EXPECT_EQ(app::hardwareUuidFromMachineId(content), expected) << (content ? *content : "(no file)");
  }
  // A path that cannot be opened has to end up like the row without content, not like an empty
  // file.
  EXPECT_EQ(app::getMacHardwareUUID("/nonexistent/machine-id"), "MAC-FALLBACK-UUID");
}

TEST(StationIdentity, DisplayName) {
  EXPECT_EQ(app::stationDisplayName("Stüdyo Mac", "Debian GNU/Linux 12 (bookworm)"),
            "Stüdyo Mac (Linux Debian GNU/Linux 12 (bookworm))");
  // Empty parts are not dropped: the space, the brackets and "Linux " stay in place.
  EXPECT_EQ(app::stationDisplayName("", ""), " (Linux )");
  // Surrounding quotes are stripped and the key may stand on any line; an empty value counts as no
  // name, just like a missing key.
  const std::vector<std::pair<std::string, std::optional<std::string>>> infos = {
      {"PRETTY_HOSTNAME=\"Ayşe'nin Masası\"\nCHASSIS=laptop\n", "Ayşe'nin Masası"},
      {"CHASSIS=laptop\nPRETTY_HOSTNAME=Studio\n", "Studio"},
      {"PRETTY_HOSTNAME=\n", std::nullopt},
      {"CHASSIS=laptop\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, name] : infos) EXPECT_EQ(app::prettyHostName(text), name) << text;
  // The real name depends on the machine running the test, so only the fixed middle part can be
  // checked.
  EXPECT_NE(app::currentStationDisplayName().find(" (Linux "), std::string::npos);
}

using TempDir = qv::testing::TempFolder;

TEST(StorageRoot, CreatedOnceFromManyThreads) {
  TempDir base;
  // Atomic because the resolver runs on whichever thread gets there first, and on several at once
  // if the root failed to guard it.
  std::atomic<int> resolutions{0};
  app::StorageRoot root([&] {
    ++resolutions;
    return base.path();
  });
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element and needs no lock; the
  // joins below make the results visible here.
  std::vector<std::filesystem::path> seen(8);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = root.path(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(resolutions.load(), 1);
  for (const auto& p : seen) EXPECT_EQ(p, base.path() / "Quorvel");
  EXPECT_TRUE(std::filesystem::is_directory(base.path() / "Quorvel" / "queue_blobs"));

  // Removed later by the user: the same path comes back and nothing is recreated.
  std::filesystem::remove_all(base.path() / "Quorvel");
  // Only a remembered path passes both checks: resolving again could create the folder anew.
  EXPECT_EQ(root.path(), base.path() / "Quorvel");
  EXPECT_FALSE(std::filesystem::exists(base.path() / "Quorvel"));
}

TEST(StorageRoot, ExistingFoldersAreLeftAlone) {
  TempDir base;
  std::filesystem::create_directories(base.path() / "Quorvel" / "queue_blobs");
  // Serves as a marker: it would be gone if the root emptied or replaced a folder that already
  // exists.
  std::ofstream(base.path() / "Quorvel" / "config.json") << "{}";
  app::StorageRoot root([&] { return base.path(); });
  EXPECT_EQ(root.path(), base.path() / "Quorvel");
  EXPECT_TRUE(std::filesystem::exists(base.path() / "Quorvel" / "config.json"));
}

TEST(StorageRoot, UncreatableFolderStillGivesThePath) {
  TempDir base;
  // A regular file with the folder's name makes creating the folder fail; the root must neither
  // throw nor remove that file.
  std::ofstream(base.path() / "Quorvel") << "a file in the way";
  app::StorageRoot root([&] { return base.path(); });
  EXPECT_EQ(root.path(), base.path() / "Quorvel");
  EXPECT_TRUE(std::filesystem::is_regular_file(base.path() / "Quorvel"));
}

TEST(ResourceRoot, FoundBesideTheBinaryOrInstalled) {
  // The steps build on each other: each adds a folder that takes precedence over the previous
  // answer, so their order matters. The binary itself is not created, only its path is used.
  TempDir tree;
  const auto bin = tree.path() / "prefix" / "bin";
  std::filesystem::create_directories(bin);
  // Neither: the current directory.
  EXPECT_EQ(app::findResourceRoot(bin / "quorvel-station"), std::filesystem::current_path());
  // Build tree: web/ beside the binary.
  std::filesystem::create_directories(bin / "web");
  EXPECT_EQ(app::findResourceRoot(bin / "quorvel-station"), bin / "web");
  // Installed: ../share/quorvel-station/web wins.
  std::filesystem::create_directories(tree.path() / "prefix" / "share" / "quorvel-station" / "web");
  // Paths compare by their text, so the result has to be in canonical form, without ".." or
  // symbolic links.
  EXPECT_EQ(app::findResourceRoot(bin / "quorvel-station"),
            std::filesystem::canonical(tree.path() / "prefix" / "share" / "quorvel-station" / "web"));
}

// The face networks: the station's own data folder, never the page's.
TEST(ResourceRoot, FaceModelsBesideTheBinaryOrInstalledWithTheStation) {
  TempDir tree;
  const auto bin = tree.path() / "prefix" / "bin";
  std::filesystem::create_directories(bin / "web");
  // No models folder exists yet, and the path beside the binary is still returned; unlike the web
  // lookup, there is no fallback to the current directory. The web folder made above must not be
  // picked either.
  EXPECT_EQ(app::findFaceModelFolder(bin / "quorvel-station"), bin / "models");
  std::filesystem::create_directories(tree.path() / "prefix" / "share" / "quorvel-station" / "models");
  EXPECT_EQ(app::findFaceModelFolder(bin / "quorvel-station"),
            std::filesystem::canonical(tree.path() / "prefix" / "share" / "quorvel-station" / "models"));
}

}  // namespace
}  // namespace qv::testing
