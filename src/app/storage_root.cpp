#include "app/storage_root.h"

#include <system_error>

namespace qv::app {

std::filesystem::path storageRootIn(const std::filesystem::path& userDataDir) { return userDataDir / "Quorvel"; }

StorageRoot::StorageRoot(std::function<std::filesystem::path()> userDataDir) : userDataDir_(std::move(userDataDir)) {}

const std::filesystem::path& StorageRoot::path() {
  std::call_once(resolved_, [this] {
    root_ = storageRootIn(userDataDir_());
    std::error_code ignored;
    // Failures are left to the reads and writes under the root, which handle their own.
    std::filesystem::create_directories(root_, ignored);
    std::filesystem::create_directories(root_ / "queue_blobs", ignored);
  });
  return root_;
}

}  // namespace qv::app
