/*
 * Deletes queue blobs in a temporary tree and checks which paths are accepted. A path counts only
 * if its folder, once links are resolved, is the blob folder itself and its last part is a file or
 * a link there. The result is true when something was deleted, and the tests also look at the disk
 * to see that everything else stayed.
 */
#include "upload/queue_blob_removal.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class QueueBlobRemoval : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a temporary folder the root would become a relative path in the working directory; a
    // fatal failure here keeps the test body from running.
    ASSERT_FALSE(base_.empty());
    root_ = base_ / "Quorvel";
    fs::create_directories(root_ / "queue_blobs");
  }

  fs::path write(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is written and closed when this statement ends.
    std::ofstream(path) << "bytes";
    return path;
  }

  qv::testing::TempFolder temp_;
  // Must stay below temp_, because members are initialised in the order of their declaration.
  const fs::path& base_ = temp_.path();
  fs::path root_;
};

TEST_F(QueueBlobRemoval, DeletesAFileDirectlyInsideTheBlobFolder) {
  const fs::path blob = write(root_ / "queue_blobs" / "q1_prev.jpg");
  EXPECT_TRUE(qv::upload::removeQueueBlob(root_, blob.string()));
  EXPECT_FALSE(fs::exists(blob));
}

// Covers paths that lead out of the folder, lie deeper in it, name a folder or name nothing. A
// missing file also gives false, and so does a relative path.
TEST_F(QueueBlobRemoval, LeavesEverythingElseInPlace) {
  const fs::path config = write(root_ / "config.json");
  const fs::path outside = write(base_ / "elsewhere" / "photo.jpg");
  const fs::path nested = write(root_ / "queue_blobs" / "sub" / "q1_prev.jpg");
  // Named like a blob but a folder, so the name alone must not be enough. It is empty, and a plain
  // remove would succeed on it.
  fs::create_directories(root_ / "queue_blobs" / "folder.jpg");
  const std::string attempts[] = {
      (root_ / "queue_blobs" / ".." / "config.json").string(),
      config.string(),
      outside.string(),
      nested.string(),
      (root_ / "queue_blobs" / "folder.jpg").string(),
      (root_ / "queue_blobs" / "").string(),
      (root_ / "queue_blobs" / ".").string(),
      (root_ / "queue_blobs" / "missing.jpg").string(),
      "",
      "config.json",
  };
  for (const auto& path : attempts) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(qv::upload::removeQueueBlob(root_, path));
  }
  EXPECT_TRUE(fs::exists(config));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(nested));
  EXPECT_TRUE(fs::is_directory(root_ / "queue_blobs" / "folder.jpg"));
}

// Links are treated differently by position: one in the folder part is followed to see where the
// file really lies, while one in the last part is deleted as an entry of its own.
TEST_F(QueueBlobRemoval, LinksCannotLeadTheDeletionElsewhere) {
  const fs::path target = write(base_ / "elsewhere" / "keep.jpg");
  // A folder link that pretends to be the blob folder's child leads outside it.
  fs::create_directory_symlink(base_ / "elsewhere", root_ / "queue_blobs" / "escape");
  EXPECT_FALSE(qv::upload::removeQueueBlob(root_, (root_ / "queue_blobs" / "escape" / "keep.jpg").string()));
  EXPECT_TRUE(fs::exists(target));

  // A file link inside the blob folder is removed itself; what it points to stays.
  fs::create_symlink(target, root_ / "queue_blobs" / "q2_prev.jpg");
  EXPECT_TRUE(qv::upload::removeQueueBlob(root_, (root_ / "queue_blobs" / "q2_prev.jpg").string()));
  // Looks at the link itself; fs::exists would follow it and report on the target instead.
  EXPECT_FALSE(fs::is_symlink(root_ / "queue_blobs" / "q2_prev.jpg"));
  EXPECT_TRUE(fs::exists(target));
}

// The reverse of the escape case: the text of the path lies outside the root, but its folder
// resolves to the blob folder, so the deletion goes ahead. A comparison of path texts would refuse
// it.
TEST_F(QueueBlobRemoval, AFolderLinkingToTheBlobFolderNamesTheSameFiles) {
  const fs::path blob = write(root_ / "queue_blobs" / "q3_slide.jpg");
  fs::create_directory_symlink(root_ / "queue_blobs", base_ / "alias");
  EXPECT_TRUE(qv::upload::removeQueueBlob(root_, (base_ / "alias" / "q3_slide.jpg").string()));
  EXPECT_FALSE(fs::exists(blob));
}

}  // namespace
