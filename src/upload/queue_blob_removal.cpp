/*
 * Deletes one file from the queue folder after proving that the file's parent is that folder. Both
 * folder paths are resolved and compared, the folder is opened, and the entry is then examined and
 * unlinked through that descriptor. A failing step ends in false with nothing removed.
 */
#include "upload/queue_blob_removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::upload {

bool removeQueueBlob(const std::filesystem::path& storageRoot, const std::string& path) {
  // A NUL inside the path would cut it short at the system calls, which would then act on another
  // name.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  std::error_code error;
  const std::filesystem::path given(path);
  // The last component is left unresolved, so a link is judged by where it lies, not by its
  // target.
  const std::filesystem::path name = given.filename();
  if (name.empty() || name == "." || name == "..") return false;

  const std::filesystem::path blobFolder = std::filesystem::canonical(storageRoot / "queue_blobs", error);
  if (error) return false;
  const std::filesystem::path parent =
      std::filesystem::canonical(given.has_parent_path() ? given.parent_path() : std::filesystem::path("."), error);
  if (error || parent != blobFolder) return false;

  // Warning: the deletion is done relative to the folder opened here, so a link swapped in
  // between the check and the unlink cannot redirect it elsewhere.
  const int folder = ::open(blobFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (folder < 0) return false;
  struct stat opened {};
  struct stat checked {};
  bool removed = false;
  // Device and inode together identify a folder, so this confirms that the descriptor and the
  // checked path mean the same one.
  if (fstat(folder, &opened) == 0 && ::stat(parent.c_str(), &checked) == 0 && opened.st_dev == checked.st_dev &&
      opened.st_ino == checked.st_ino) {
    struct stat entry {};
    if (fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(entry.st_mode)) {
      removed = unlinkat(folder, name.c_str(), 0) == 0;
    }
  }
  ::close(folder);
  return removed;
}

}  // namespace qv::upload
