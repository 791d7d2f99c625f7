/*
 * Takes a non-blocking flock on a file in the storage root and keeps its descriptor in a move-only
 * object. The lock lasts as long as that descriptor stays open, so the object must outlive all
 * work that relies on it.
 */
#include "app/storage_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

namespace qv::app {

StorageLock StorageLock::acquire(const std::filesystem::path& storageRoot) {
  // An error here is not reported on its own: without the folder, the open below fails and
  // supplies the message.
  std::error_code ignored;
  std::filesystem::create_directories(storageRoot, ignored);
  const std::filesystem::path file = storageRoot / kStorageLockFileName;
  // O_NOFOLLOW makes the open fail if the lock file's name is a symbolic link.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return StorageLock(State::failed, -1, file.string() + ": " + std::strerror(errno));
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return StorageLock(State::held, fd, {});
  // Saved first because close may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) return StorageLock(State::busy, -1, {});
  return StorageLock(State::failed, -1, file.string() + ": " + std::strerror(error));
}

StorageLock::StorageLock(StorageLock&& other) noexcept
    : state_(other.state_), fd_(other.fd_), error_(std::move(other.error_)) {
  // Exactly one object may own the descriptor; otherwise the moved-from destructor would close it
  // and drop the lock.
  other.fd_ = -1;
}

StorageLock& StorageLock::operator=(StorageLock&& other) noexcept {
  if (this != &other) {
    // Assigning over a held lock releases it before the new one is taken over.
    if (fd_ >= 0) ::close(fd_);
    state_ = other.state_;
    fd_ = other.fd_;
    error_ = std::move(other.error_);
    other.fd_ = -1;
  }
  return *this;
}

StorageLock::~StorageLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace qv::app
