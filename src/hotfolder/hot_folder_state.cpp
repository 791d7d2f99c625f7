/*
 * Tells whether a folder can be listed by trying the two steps a listing needs, stat and open.
 */
#include "hotfolder/hot_folder_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qv::hotfolder {

std::string_view hotFolderState(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) {
    return (errno == ENOENT || errno == ENOTDIR || path.empty()) ? "missing" : "unreadable";
  }
  if (!S_ISDIR(info.st_mode)) return "unreadable";
  // Existing is not enough: a folder without read permission passes stat and fails here.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return "unreadable";
  ::close(fd);
  return "present";
}

}  // namespace qv::hotfolder
