#include "hotfolder/hot_folder_scan.h"

#include "bridge/photo_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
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
std::vector<std::string> candidateNames(DIR* dir, ExtraExtensions extra) {
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    // Known not to be a regular file: no need to read its attributes at all.
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    const std::string_view name(entry->d_name);
    if (isScanCandidateName(name, extra)) names.emplace_back(name);
  }
  return names;
}

void appendInteger(std::string& out, std::int64_t value) {
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, written.ptr);
}

// The escapes of the JSON writer (as in jsonStringLiteral), without the quotes, for a text that is
// valid UTF-8: quote, backslash and control characters; everything else as it is.
void appendJsonEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t plainFrom = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plainFrom, i - plainFrom);
    plainFrom = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0x0F]);
        break;
    }
  }
  out.append(text, plainFrom, text.size() - plainFrom);
}

bool hasExtraExtension(std::string_view name, ExtraExtensions extra) {
  if (extra.raw && bridge::hasRawExtension(name)) return true;
  if (!extra.heic && !extra.heif) return false;
  const auto dot = name.rfind('.');
  // Both are four letters: anything longer or shorter cannot match.
  if (dot == std::string_view::npos || name.size() - dot - 1 != 4) return false;
  const std::string extension = bridge::lowerCasedExtension(name.substr(dot));
  return (extra.heic && extension == "heic") || (extra.heif && extension == "heif");
}

}  // namespace

ExtraExtensions extraExtensionsOf(const nlohmann::json& request) {
  ExtraExtensions extra;
  if (!request.is_object()) return extra;
  const auto member = request.find("alsoExtensions");
  if (member == request.end() || !member->is_array()) return extra;
  extra.raw = bridge::asksForRaw(request);
  for (const auto& element : *member) {
    if (!element.is_string()) continue;
    const auto& text = element.get_ref<const std::string&>();
    if (text == "heic") extra.heic = true;
    if (text == "heif") extra.heif = true;
  }
  return extra;
}

bool isScanCandidateName(std::string_view name, ExtraExtensions extra) {
  if (name.empty() || name.front() == '.') return false;
  if (!bridge::hasPhotoExtension(name) && !hasExtraExtension(name, extra)) return false;
  return bridge::isBridgeText(name);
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
  // An ASCII name is its own key; only the others get a composed copy. Reserved up front, so the
  // views into it stay put.
  std::vector<std::string> composedKeys;
  composedKeys.reserve(static_cast<std::size_t>(
      std::count_if(names.begin(), names.end(), [](const std::string& name) { return !isAscii(name); })));
  struct Item {
    std::string_view key;
    std::size_t index;
  };
  std::vector<Item> items;
  items.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (isAscii(names[i])) {
      items.push_back({names[i], i});
    } else {
      items.push_back({composedKeys.emplace_back(composedForm(names[i])), i});
    }
  }
  // Byte order of UTF-8 is code point order.
  std::sort(items.begin(), items.end(), [&names](const Item& a, const Item& b) {
    if (const int order = a.key.compare(b.key); order != 0) return order < 0;
    return names[a.index] < names[b.index];
  });
  std::vector<std::string> sorted;
  sorted.reserve(names.size());
  for (const Item& item : items) sorted.push_back(std::move(names[item.index]));
  names = std::move(sorted);
}

std::vector<HotFolderFile> scanHotFolder(const std::string& folder, ExtraExtensions extra) {
  std::vector<HotFolderFile> files;
  // Every path crosses the bridge as it is, so the folder's part must be valid text too.
  if (folder.empty() || !bridge::isBridgeText(folder)) return files;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return files;
  std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
  if (!dir) {
    close(fd);
    return files;
  }
  std::vector<std::string> names = candidateNames(dir.get(), extra);
  sortInScanOrder(names);

  files.reserve(names.size());
  const std::string pathPrefix = joinPathComponent(folder, "");
  const int dirFd = dirfd(dir.get());
  for (auto& name : names) {
    struct stat info {};
    // Warning: never follow a link; a link to a photo elsewhere is not a file of this folder.
    if (fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode)) continue;
    const auto size = static_cast<std::int64_t>(info.st_size);
    if (size <= kSmallestIgnoredSize) continue;
    HotFolderFile file;
    file.path.reserve(pathPrefix.size() + name.size());
    file.path.append(pathPrefix).append(name);
    file.name = std::move(name);
    file.size = size;
    file.mtime = wholeSecondsTowardZero(info.st_mtim);
    files.push_back(std::move(file));
  }
  return files;
}

std::string scanReplyText(const std::vector<HotFolderFile>& files) {
  std::size_t estimate = 32;
  for (const auto& file : files) estimate += 2 * file.name.size() + file.path.size() + 96;
  std::string out;
  out.reserve(estimate);
  out.append(R"({"files":[)");
  for (std::size_t i = 0; i < files.size(); ++i) {
    const HotFolderFile& file = files[i];
    if (i > 0) out.push_back(',');
    out.append(R"({"mtime":)");
    appendInteger(out, file.mtime);
    out.append(R"(,"name":")");
    appendJsonEscaped(out, file.name);
    out.append(R"(","path":")");
    appendJsonEscaped(out, file.path);
    // The signature as fileSignature() forms it; "_" and digits need no escape.
    out.append(R"(","sig":")");
    appendJsonEscaped(out, file.name);
    out.push_back('_');
    appendInteger(out, file.size);
    out.append(R"(","size":)");
    appendInteger(out, file.size);
    out.push_back('}');
  }
  out.append(R"(],"ok":true})");
  return out;
}

}  // namespace qv::hotfolder
