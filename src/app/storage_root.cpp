#include "app/storage_root.h"

#include <system_error>

namespace qv::app {

StorageRoot::StorageRoot(std::function<std::filesystem::path()> userDataDir) : userDataDir_(std::move(userDataDir)) {}

const std::filesystem::path& StorageRoot::path() {
  std::call_once(resolved_, [this] {
    root_ = userDataDir_() / "Quorvel";
    std::error_code ignored;
    // Failures are left to the reads and writes under the root, which handle their own.
    std::filesystem::create_directories(root_, ignored);
    std::filesystem::create_directories(root_ / "queue_blobs", ignored);
  });
  return root_;
}

}  // namespace qv::app
