#include "hotfolder/hot_folder_scan.h"

#include "bridge/photo_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace qv::hotfolder {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The composed form compares by code point exactly as the names' meanings do.
std::string composedForm(const std::string& name) {
  if (isAscii(name)) return name;
  gchar* composed = g_utf8_normalize(name.data(), static_cast<gssize>(name.size()), G_NORMALIZE_NFC);
  if (!composed) return name;
  std::string key(composed);
  g_free(composed);
  return key;
}

// Only the names that pass the name filters, as the listing gives them.
std::vector<std::string> candidateNames(DIR* dir) {
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    // Known not to be a regular file: no need to read its attributes at all.
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    const std::string_view name(entry->d_name);
    if (isScanCandidateName(name)) names.emplace_back(name);
  }
  return names;
}

}  // namespace

bool isScanCandidateName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  return bridge::hasPhotoExtension(name) && bridge::isBridgeText(name);
}

std::string joinPathComponent(std::string_view folder, std::string_view name) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  std::string path(folder);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

std::int64_t wholeSecondsTowardZero(const timespec& time) {
  std::int64_t seconds = time.tv_sec;
  // tv_sec is rounded down; for times before 1970 with a fraction, toward zero is one more.
  if (seconds < 0 && time.tv_nsec > 0) ++seconds;
  return seconds;
}

std::string fileSignature(std::string_view name, std::int64_t size) {
  std::string sig(name);
  sig.push_back('_');
  sig.append(std::to_string(size));
  return sig;
}

void sortInScanOrder(std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  for (auto& name : names) {
    std::string key = composedForm(name);
    keyed.emplace_back(std::move(key), std::move(name));
  }
  std::sort(keyed.begin(), keyed.end());
  for (std::size_t i = 0; i < keyed.size(); ++i) names[i] = std::move(keyed[i].second);
}

std::vector<HotFolderFile> scanHotFolder(const std::string& folder) {
  std::vector<HotFolderFile> files;
  if (folder.empty()) return files;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return files;
  std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
  if (!dir) {
    close(fd);
    return files;
  }
  std::vector<std::string> names = candidateNames(dir.get());
  sortInScanOrder(names);

  files.reserve(names.size());
  const int dirFd = dirfd(dir.get());
  for (auto& name : names) {
    struct stat info {};
    // Warning: never follow a link; a link to a photo elsewhere is not a file of this folder.
    if (fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode)) continue;
    const auto size = static_cast<std::int64_t>(info.st_size);
    if (size <= kSmallestIgnoredSize) continue;
    HotFolderFile file;
    file.path = joinPathComponent(folder, name);
    file.name = std::move(name);
    file.size = size;
    file.mtime = wholeSecondsTowardZero(info.st_mtim);
    files.push_back(std::move(file));
  }
  return files;
}

nlohmann::json scanReplyPayload(const std::vector<HotFolderFile>& files) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& file : files) {
    list.push_back({{"name", file.name},
                    {"path", file.path},
                    {"size", file.size},
                    {"mtime", file.mtime},
                    {"sig", fileSignature(file.name, file.size)}});
  }
  return {{"ok", true}, {"files", std::move(list)}};
}

}  // namespace qv::hotfolder
