#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::scheme {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The file that a "qvapp" URL names: the web application's file below `resourceRoot`, or, for the
// exact path "/__localfile", the local file named by the first "path" query item. nullopt when the
// URL names nothing that may be served (no "path" value, a resource path that leaves the root).
std::optional<std::filesystem::path> filePathForUrl(std::string_view url, const std::filesystem::path& resourceRoot);

// The Content-Type for a file path, by its lower-cased extension.
std::string mimeTypeForPath(std::string_view path);

// The four header fields of a served file, in this order.
HeaderList okHeaders(std::string_view filePath, std::uint64_t length);
// The one header field of a 404 answer.
HeaderList notFoundHeaders();

// A regular file opened for serving: its descriptor (owned by the caller) and its size.
struct OpenedFile {
  int fd = -1;
  std::uint64_t size = 0;
};

// Opens `path` for reading when it is a regular file (after following links); nullopt otherwise
// (missing, a folder, a device or pipe, no permission).
std::optional<OpenedFile> openRegularFile(const std::filesystem::path& path);

}  // namespace qv::scheme
