/*
 * Maps "qvapp" URLs to files and supplies what is needed to serve them: content type, header
 * fields and an open descriptor. filePathForUrl decides only which path is meant and does not
 * check that a file is there. openRegularFile settles that afterwards, and both report a refusal
 * as nullopt. Resource paths are held below the root, while the local file path is taken from the
 * query as given.
 */
#include "scheme/local_scheme.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace qv::scheme {
namespace {

constexpr std::string_view kLocalFilePath = "/__localfile";

// The iterator decodes percent escapes in names and values. An item it cannot parse ends the loop,
// so a "path" after it is not found.
std::optional<std::string> firstPathQueryItem(const char* encodedQuery) {
  if (!encodedQuery) return std::nullopt;
  GUriParamsIter iter;
  g_uri_params_iter_init(&iter, encodedQuery, -1, "&", G_URI_PARAMS_NONE);
  char* name = nullptr;
  char* value = nullptr;
  std::optional<std::string> result;
  while (g_uri_params_iter_next(&iter, &name, &value, nullptr)) {
    const bool isPath = name && std::string_view(name) == "path";
    if (isPath && !result) result = std::string(value ? value : "");
    g_free(name);
    g_free(value);
    if (result) break;
  }
  return result;
}

// Only whole segments count: "a..b" passes and "js/.." does not. In "js/.." the first round sees
// "js", then start is 3, no further slash is found, and the rest, "..", is compared.
bool hasDotDotSegment(std::string_view relative) {
  std::size_t start = 0;
  while (start <= relative.size()) {
    const auto end = std::min(relative.find('/', start), relative.size());
    if (relative.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Warning: the web application's root is a boundary. Nothing outside it is served as a resource,
// neither through ".." nor through a link that points out of it.
bool staysInside(const std::filesystem::path& root, const std::filesystem::path& candidate) {
  std::error_code ec;
  // Links are resolved in the part of the path that exists, and a missing tail is kept. A missing
  // file therefore still gets a path that can be compared.
  const auto realRoot = std::filesystem::weakly_canonical(root, ec);
  if (ec) return false;
  const auto realCandidate = std::filesystem::weakly_canonical(candidate, ec);
  if (ec) return false;
  // The paths are compared by component, not by character. With the root "/srv/app", the candidate
  // "/srv/app2/x" differs at "app2" and is refused, though its text begins with the root's.
  const auto [rootEnd, unused] =
      std::mismatch(realRoot.begin(), realRoot.end(), realCandidate.begin(), realCandidate.end());
  return rootEnd == realRoot.end();
}

}  // namespace

std::optional<std::filesystem::path> filePathForUrl(std::string_view url, const std::filesystem::path& resourceRoot) {
  const std::string text(url);
  GError* error = nullptr;
  // The path is decoded here rather than by the parser, so that an encoded "%2E%2E" segment is
  // still seen as ".." (the parser only folds literal dot segments).
  GUri* uri = g_uri_parse(text.c_str(), GUriFlags(G_URI_FLAGS_ENCODED_QUERY | G_URI_FLAGS_ENCODED_PATH), &error);
  if (!uri) {
    g_clear_error(&error);
    return std::nullopt;
  }
  char* decoded = g_uri_unescape_string(g_uri_get_path(uri), nullptr);
  if (!decoded) {  // an encoded NUL or a broken escape
    g_uri_unref(uri);
    return std::nullopt;
  }
  const std::string path = decoded;
  g_free(decoded);
  std::optional<std::string> query;
  // The query belongs to uri, so it is copied before uri is released.
  if (const char* q = g_uri_get_query(uri)) query = q;
  g_uri_unref(uri);

  // The match is exact and made on the decoded path: "/__localfile/" with a trailing slash is
  // looked up as a resource.
  if (path == kLocalFilePath) {
    auto local = firstPathQueryItem(query ? query->c_str() : nullptr);
    if (!local || local->empty()) return std::nullopt;
    return std::filesystem::path(*local);
  }

  // Slashes at both ends are dropped, because a leading one would make the path absolute and the
  // join below would then discard resourceRoot. "//js/main.js/" becomes "js/main.js", and "/"
  // becomes the start page.
  const auto first = path.find_first_not_of('/');
  std::string relative = first == std::string::npos ? std::string() : path.substr(first);
  // For an empty text the search returns npos, and npos + 1 wraps to 0, which erases nothing.
  relative.erase(relative.find_last_not_of('/') + 1);
  if (relative.empty()) relative = "app.html";
  if (hasDotDotSegment(relative) || relative.find('\0') != std::string::npos) return std::nullopt;
  auto file = resourceRoot / relative;
  if (!staysInside(resourceRoot, file)) return std::nullopt;
  return file;
}

std::string mimeTypeForPath(std::string_view path) {
  const auto slash = path.rfind('/');
  // The dot is looked for in the last component only, so "v1.2/readme" has no extension and takes
  // the default type.
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  std::string ext;
  if (dot != std::string_view::npos) {
    for (const char c : name.substr(dot + 1))
      ext.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "js") return "application/javascript; charset=utf-8";
  if (ext == "json") return "application/json; charset=utf-8";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  if (ext == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

HeaderList okHeaders(std::string_view filePath, std::uint64_t length) {
  return {{"Content-Type", mimeTypeForPath(filePath)},
          {"Content-Length", std::to_string(length)},
          {"Access-Control-Allow-Origin", "*"},
          {"Cache-Control", "no-cache"}};
}

HeaderList notFoundHeaders() { return {{"Access-Control-Allow-Origin", "*"}}; }

std::optional<OpenedFile> openRegularFile(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a pipe that has no writer would hang here before its type could be
  // checked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  // The check is made on the descriptor, so type and size belong to the file that was opened even
  // if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // Regular files never block; clear the flag so the stream reads normally.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return OpenedFile{fd, static_cast<std::uint64_t>(info.st_size)};
}

}  // namespace qv::scheme
