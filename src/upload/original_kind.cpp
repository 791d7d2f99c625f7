/*
 * Derives an upload's file name and content type from the extension of the photo's path; the
 * file's contents are not looked at. originalKindForPath() takes the extension with
 * pathExtension(), lowers it with lowerCaseText() and compares the result, so "A.PNG" gives
 * "orig.png" and "image/png".
 */
#include "upload/original_kind.h"

#include <glib.h>

namespace qv::upload {

std::string pathExtension(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  // Searching the last component alone keeps a dot in a folder name out: "a.b/c" has no extension,
  // while ".png" has "png".
  const std::string_view component = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = component.rfind('.');
  if (dot == std::string_view::npos) return {};
  return std::string(component.substr(dot + 1));
}

std::string lowerCaseText(std::string_view text) {
  // Text that is not valid UTF-8 cannot be walked by character, so just its ASCII letters are
  // lowered and other bytes stay.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    std::string lowered(text);
    for (char& c : lowered) c = g_ascii_tolower(c);
    return lowered;
  }
  std::string lowered;
  lowered.reserve(text.size());
  const char* end = text.data() + text.size();
  for (const char* c = text.data(); c < end; c = g_utf8_next_char(c)) {
    // g_unichar_to_utf8 may write up to 6 bytes. A lowered character can differ in length from its
    // source, so the reserve above is an estimate.
    char encoded[6];
    const gint length = g_unichar_to_utf8(g_unichar_tolower(g_utf8_get_char(c)), encoded);
    lowered.append(encoded, static_cast<std::size_t>(length));
  }
  return lowered;
}

OriginalKind originalKindForPath(std::string_view path) {
  const std::string extension = lowerCaseText(pathExtension(path));
  OriginalKind kind;
  // An unknown extension is kept in the name although the type falls back to JPEG: "x.heic" gives
  // "orig.heic" with "image/jpeg".
  kind.fileName = "orig." + (extension.empty() ? std::string("jpg") : extension);
  if (extension == "png") {
    kind.contentType = "image/png";
  } else if (extension == "webp") {
    kind.contentType = "image/webp";
  } else {
    kind.contentType = "image/jpeg";
  }
  return kind;
}

}  // namespace qv::upload
