/*
 * Decides by name which files count as photos or camera RAW files, and builds the entries that
 * describe files to the page. Both extension tests reject on length first and then compare the
 * lower-cased text with a fixed list, without opening the file. Only photoFileEntry touches the
 * file system, and it reads just the entry's metadata.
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
  // The dot stays in the substring because lowerCasedExtension searches for it again: "a.b.JPG"
  // gives ".JPG", then "jpg".
  const std::string extension = lowerCasedExtension(name.substr(dot));
  for (const auto candidate : kPhotoExtensions) {
    if (extension == candidate) return true;
  }
  return false;
}

bool hasRawExtension(std::string_view name) {
  static constexpr std::array<std::string_view, 15> kRawExtensions = {
      "cr2", "cr3", "nef", "nrw", "arw", "srf", "sr2", "raf", "orf", "rw2", "pef", "dng", "3fr", "iiq", "x3f"};
  const auto dot = name.rfind('.');
  // All of them are three letters.
  if (dot == std::string_view::npos || name.size() - dot - 1 != 3) return false;
  const std::string extension = lowerCasedExtension(name.substr(dot));
  for (const auto candidate : kRawExtensions) {
    if (extension == candidate) return true;
  }
  return false;
}

bool asksForRaw(const nlohmann::json& request) {
  if (!request.is_object()) return false;
  const auto member = request.find("alsoExtensions");
  if (member == request.end() || !member->is_array()) return false;
  for (const auto& element : *member) {
    // The type is tested first because get_ref throws on an element that is not a string; "RAW"
    // does not match.
    if (element.is_string() && element.get_ref<const std::string&>() == "raw") return true;
  }
  return false;
}

bool isBridgeText(std::string_view text) {
  // Given a length, GLib also refuses text with a NUL byte inside.
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

nlohmann::json photoFileEntry(const std::string& path) {
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  const auto slash = name.rfind('/');
  // "/a/b.jpg" becomes "b.jpg"; the size test keeps "/" from becoming an empty name.
  if (slash != std::string::npos && name.size() > 1) name.erase(0, slash + 1);
  std::int64_t size = 0;
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0) size = static_cast<std::int64_t>(info.st_size);
  return {{"path", path}, {"name", name}, {"size", size}};
}

}  // namespace qv::bridge
