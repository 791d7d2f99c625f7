/*
 * Classifies photo names and builds the entries that describe photo files to the page. The checks
 * on names and text look only at the characters; building an entry also asks the file system for
 * the size.
 */
#include "bridge/photo_files.h"

#include <glib.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>

namespace qv::bridge {

std::string lowerCasedExtension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) {
    // Only ASCII letters change, so the result does not depend on the locale and UTF-8 bytes stay
    // intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

bool hasPhotoExtension(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kPhotoExtensions = {"jpg", "jpeg", "png", "webp"};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  // Short, so lower-casing it costs nothing; longer texts cannot match anyway.
  if (name.size() - dot - 1 > 4) return false;
  // The dot stays in the substring because lowerCasedExtension searches for it: ".JPEG" gives
  // "jpeg".
  const std::string extension = lowerCasedExtension(name.substr(dot));
  for (const auto candidate : kPhotoExtensions) {
    if (extension == candidate) return true;
  }
  return false;
}

bool isBridgeText(std::string_view text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

nlohmann::json photoFileEntry(const std::string& path) {
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  // With trailing slashes already removed, "/a/b//" has become "/a/b" and yields "b"; the path "/"
  // keeps its name "/".
  const auto slash = name.rfind('/');
  if (slash != std::string::npos && name.size() > 1) name.erase(0, slash + 1);
  std::int64_t size = 0;
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0) size = static_cast<std::int64_t>(info.st_size);
  return {{"path", path}, {"name", name}, {"size", size}};
}

}  // namespace qv::bridge
