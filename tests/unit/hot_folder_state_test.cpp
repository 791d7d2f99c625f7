/*
 * Sets up a folder, a plain file, a working link and a dangling link, and checks which state word
 * hotFolderState() gives for each path, then removes and recreates the folder to see the answer
 * change.
 */
#include "hotfolder/hot_folder_state.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

TEST(HotFolderState, TellsAFolderThatIsGoneFromOneThatIsEmpty) {
  TempFolder temp;
  const fs::path hot = temp.path() / "Canli_Cekim";
  fs::create_directories(hot);
  writeBytes(temp.path() / "a-file.jpg", "x");
  fs::create_directory_symlink(hot, temp.path() / "link-to-hot");
  fs::create_directory_symlink(temp.path() / "gone", temp.path() / "dangling");
  struct Case {
    std::string path;
    std::string state;
  };
  // A link counts as whatever it leads to. Something that exists but is not a folder is
  // "unreadable", not "missing".
  const Case cases[] = {
      {hot.string(), "present"},
      {(temp.path() / "link-to-hot").string(), "present"},
      {(temp.path() / "unplugged").string(), "missing"},
      {(temp.path() / "unplugged" / "DCIM").string(), "missing"},
      {(temp.path() / "dangling").string(), "missing"},
      {"", "missing"},
      {(temp.path() / "a-file.jpg").string(), "unreadable"},
  };
  for (const auto& c : cases) EXPECT_EQ(hotfolder::hotFolderState(c.path), c.state) << c.path;

  // The same folder, pulled and put back.
  fs::remove_all(hot);
  // An answer remembered from the table above would still be "present" here.
  EXPECT_EQ(hotfolder::hotFolderState(hot.string()), "missing");
  fs::create_directories(hot);
  EXPECT_EQ(hotfolder::hotFolderState(hot.string()), "present");
}

}  // namespace
}  // namespace qv::testing
