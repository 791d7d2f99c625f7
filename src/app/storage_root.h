#pragma once

#include <filesystem>
#include <functional>
#include <mutex>

namespace qv::app {

// The storage root inside a user data folder: "Quorvel".
std::filesystem::path storageRootIn(const std::filesystem::path& userDataDir);

// The folder "Quorvel" in the user's data folder, with "queue_blobs" inside. Resolved and
// created on the first read, from whichever thread reads first; later reads return the same
// path without touching the file system (a folder removed later is not recreated).
class StorageRoot {
 public:
  explicit StorageRoot(std::function<std::filesystem::path()> userDataDir);

  const std::filesystem::path& path();

 private:
  std::function<std::filesystem::path()> userDataDir_;
  std::once_flag resolved_;
  std::filesystem::path root_;
};

}  // namespace qv::app
