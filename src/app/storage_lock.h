#pragma once

#include <filesystem>
#include <string>

namespace qv::app {

// The file in the storage root whose exclusive lock makes a process the station of that root.
inline constexpr const char* kStorageLockFileName = "station.lock";

// An exclusive, non-blocking flock on "station.lock" in the storage root. The kernel drops it
// when the process ends in any way (kill -9 included), so it never goes stale. The descriptor
// is close-on-exec: the web engine's processes never hold it.
class StorageLock {
 public:
  enum class State {
    held,     // this process is the station of the root
    busy,     // another process holds it
    failed,   // the lock file could not be opened (see error())
  };

  // Creates the storage root folder itself if needed and nothing else in it.
  static StorageLock acquire(const std::filesystem::path& storageRoot);

  StorageLock(StorageLock&& other) noexcept;
  StorageLock& operator=(StorageLock&& other) noexcept;
  StorageLock(const StorageLock&) = delete;
  StorageLock& operator=(const StorageLock&) = delete;
  ~StorageLock();

  State state() const { return state_; }
  const std::string& error() const { return error_; }

 private:
  StorageLock(State state, int fd, std::string error) : state_(state), fd_(fd), error_(std::move(error)) {}

  State state_;
  int fd_ = -1;
  std::string error_;
};

}  // namespace qv::app
