#pragma once

#include <cstdint>
#include <string>

namespace qv::upload {

// A file sent from disk as the last file part of a request body: read while the body goes out, a
// piece at a time, so an original of any size costs the station a few buffers, not its size. It
// owns the open file; `size` is the file's size when it was opened, and exactly that many bytes are
// sent, followed by `tail` (the part's end and the closing delimiter).
class StreamedFile {
 public:
  StreamedFile(int fd, std::uint64_t size, std::string tail);
  ~StreamedFile();
  StreamedFile(const StreamedFile&) = delete;
  StreamedFile& operator=(const StreamedFile&) = delete;

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  const std::string& tail() const { return tail_; }

  // Up to `count` bytes of the section (file then tail) from `offset` into `buffer`: how many were
  // put there (0 at its end), or -1 with errno set. A file that ended early fails with EIO: the
  // body would no longer match its announced length.
  long long readAt(std::uint64_t offset, char* buffer, std::size_t count) const;
  std::uint64_t length() const { return size_ + tail_.size(); }

 private:
  int fd_;
  std::uint64_t size_;
  std::string tail_;
};

}  // namespace qv::upload
