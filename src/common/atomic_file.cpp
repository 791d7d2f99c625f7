/*
 * Replaces, appends to and reads whole files, using GLib to replace and read, and plain POSIX
 * calls to append. An append notes the old length, writes from there and cuts back to it on
 * failure. That needs one writer per file at a time: two overlapping appends would start at the
 * same offset and overwrite each other.
 */
#include "common/atomic_file.h"

#include <glib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace qv::common {
namespace {

WriteFailure failureOfErrno(int error) {
  return (error == ENOSPC || error == EDQUOT) ? WriteFailure::DiskFull : WriteFailure::Other;
}

void report(WriteFailure* failure, WriteFailure value) {
  if (failure) *failure = value;
}

bool writeAll(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      // A signal came before any byte was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part: with 10 bytes left and 4 written, the next pass sends the
    // remaining 6.
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

// A new directory entry is durable once its folder is flushed as well.
void syncFolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  // A bare file name has an empty parent, which means the current folder.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool writeFileAtomically(const std::string& path, std::string_view bytes, WriteFailure* failure, int mode) {
  GError* error = nullptr;
  const auto flags = static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE);
  const gboolean written =
      g_file_set_contents_full(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), flags, mode, &error);
  WriteFailure why = WriteFailure::None;
  if (!written) {
    why = (error && error->domain == G_FILE_ERROR && error->code == G_FILE_ERROR_NOSPC) ? WriteFailure::DiskFull
                                                                                        : WriteFailure::Other;
  }
  if (error) g_error_free(error);
  report(failure, why);
  return written;
}

bool appendToFileDurably(const std::string& path, std::string_view bytes, WriteFailure* failure) {
  report(failure, WriteFailure::None);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    report(failure, failureOfErrno(errno));
    return false;
  }
  struct stat info {};
  // The old length, and cutting back to it, mean something only for a regular file.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    report(failure, WriteFailure::Other);
    ::close(fd);
    return false;
  }
  const off_t oldLength = info.st_size;
  bool startLine = false;
  if (oldLength > 0) {
    char last = '\n';
    // A second descriptor, because fd is open for writing only. If the last byte cannot be read,
    // `last` stays a line break and none is added.
    const int readFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (readFd >= 0) {
      if (::pread(readFd, &last, 1, oldLength - 1) == 1) startLine = last != '\n';
      ::close(readFd);
    }
  }
  // The file is not opened with O_APPEND, so the position must be moved to the end by hand.
  bool ok = ::lseek(fd, oldLength, SEEK_SET) == oldLength;
  if (ok && startLine) ok = writeAll(fd, "\n");
  if (ok) ok = writeAll(fd, bytes);
  if (ok) ok = ::fdatasync(fd) == 0;
  if (!ok) {
    // Must come before the cut-back, whose own calls may change errno.
    report(failure, failureOfErrno(errno));
    // Taken back, so that the next append does not follow half a line.
    if (::ftruncate(fd, oldLength) == 0) ::fdatasync(fd);
  }
  ::close(fd);
  // Length 0 means the file may just have been created, so its folder entry needs flushing too.
  if (ok && oldLength == 0) syncFolderOf(path);
  return ok;
}

bool readWholeFile(const std::string& path, std::string& bytes) {
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path.c_str(), &contents, &length, &error)) {
    if (error) g_error_free(error);
    return false;
  }
  // Copied by length, so NUL bytes in the file survive.
  bytes.assign(contents, length);
  g_free(contents);
  return true;
}

}  // namespace qv::common
