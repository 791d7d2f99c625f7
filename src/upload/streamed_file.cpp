/*
 * Serves an open file and the tail behind it as one section readable at any offset.
 */
#include "upload/streamed_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace qv::upload {

StreamedFile::StreamedFile(int fd, std::uint64_t size, std::string tail)
    : fd_(fd), size_(size), tail_(std::move(tail)) {}

StreamedFile::~StreamedFile() {
  if (fd_ >= 0) ::close(fd_);
}

long long StreamedFile::readAt(std::uint64_t offset, char* buffer, std::size_t count) const {
  if (count == 0 || offset >= length()) return 0;
  // With a size of 1000 and a tail of 50, offset 1010 copies from tail byte 10, at most 40 bytes.
  if (offset >= size_) {
    const std::size_t n = std::min<std::uint64_t>(count, length() - offset);
    std::memcpy(buffer, tail_.data() + (offset - size_), n);
    return static_cast<long long>(n);
  }
  // Stops at the recorded size, so bytes added to the file later are not sent and the tail comes
  // from a later call.
  const std::size_t want = std::min<std::uint64_t>(count, size_ - offset);
  for (;;) {
    const ssize_t got = ::pread(fd_, buffer, want, static_cast<off_t>(offset));
    if (got > 0) return got;
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) errno = EIO;  // cut short since it was opened
    return -1;
  }
}

}  // namespace qv::upload
