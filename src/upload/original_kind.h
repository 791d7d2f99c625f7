#pragma once

#include <string>
#include <string_view>

namespace qv::upload {

// How an original photo is named and typed in its upload, by its path's extension.
struct OriginalKind {
  std::string fileName;     // "orig." and the lower-case extension; "orig.jpg" without one
  std::string contentType;  // "image/png", "image/webp", otherwise "image/jpeg"
};

// The extension of the last path component (trailing slashes ignored): the text behind its last
// dot, empty when there is none.
std::string pathExtension(std::string_view path);

// Lower case independent of the user's locale (a Turkish locale must not turn "I" into a dotless i).
std::string lowerCaseText(std::string_view text);

OriginalKind originalKindForPath(std::string_view path);

}  // namespace qv::upload
