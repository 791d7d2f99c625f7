/*
 * Checks how qvapp addresses turn into file paths, and how those paths are then typed, described
 * in headers and opened. filePathForUrl() gives a path or nothing and does not need the file to
 * exist. mimeTypeForPath() and okHeaders() go by the text of the path, while openRegularFile()
 * goes to the disk and returns an open descriptor with the size.
 */
#include "scheme/local_scheme.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace qv::testing {
namespace {

// No value in `file` means the address must be refused.
struct UrlCase {
  std::string url;
  std::optional<std::string> file;  // relative to the root, or absolute when it starts with "/"
};

TEST(LocalScheme, UrlNamesTheRightFile) {
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "qv-scheme-root";
  std::filesystem::create_directories(root / "js");
  // The host is ignored and an empty path means app.html. For __localfile, matched in exact case
  // and without a trailing slash, the first `path` value is percent-decoded and used as it is,
  // with "+" left alone. A segment that is just %2E%2E is folded by the URL parser, but
  // "%2e%2e%2fsecret" is one segment to it and becomes "../secret" only after decoding, so it must
  // be refused.
  const std::vector<UrlCase> cases = {
      {"qvapp://local/", "app.html"},
      {"qvapp://local", "app.html"},
      {"qvapp://local///", "app.html"},
      {"qvapp://local/js/app.js", "js/app.js"},
      {"qvapp://local/js/app.js/", "js/app.js"},
      {"qvapp://local//js//app.js", "js//app.js"},
      {"qvapp://anyhost/app.css", "app.css"},
      {"qvapp://local/a%20b.png", "a b.png"},
      {"qvapp://local/app.css?x=1#frag", "app.css"},
      {"qvapp://local/__LOCALFILE", "__LOCALFILE"},
      {"qvapp://local/__localfile/", "__localfile"},
      {"qvapp://local/__localfile?path=%2FUsers%2Fa%2FIMG_1.JPG", "/Users/a/IMG_1.JPG"},
      {"qvapp://local/__localfile?x=1&path=/a.png&path=/b.png", "/a.png"},
      {"qvapp://local/__localfile?path=/a+b.jpg", "/a+b.jpg"},
      {"qvapp://local/__localfile?path=/%C3%A7ek%C3%AFm.jpg", "/çekïm.jpg"},
      {"qvapp://local/__localfile?path=/etc/../x.jpg", "/etc/../x.jpg"},
      {"qvapp://local/__localfile", std::nullopt},
      {"qvapp://local/__localfile?path=", std::nullopt},
      {"qvapp://local/__localfile?path", std::nullopt},
      {"qvapp://local/__localfile?other=1", std::nullopt},
      {"qvapp://local/../secret", "secret"},                // literal dot segments are folded by the URL parser
      {"qvapp://local/js/%2E%2E/%2E%2E/secret", "secret"},  // dot segments fold, clamped at the root
      {"qvapp://local/%2e%2e%2fsecret", std::nullopt},
      {"qvapp://local/js/..", "app.html"},
      {"qvapp://local/js/%2E%2E", "app.html"},
      {"qvapp://local/js%2F..%2F..%2Fsecret", std::nullopt},  // ".." hidden behind encoded slashes
      {"qvapp://local/a%00b", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto file = scheme::filePathForUrl(c.url, root);
    if (!c.file) {
      // The streamed *file is evaluated only when the check fails, which is when there is a value
      // to print.
      EXPECT_FALSE(file.has_value()) << *file;
    } else if (c.file->front() == '/') {
      ASSERT_TRUE(file.has_value());
      EXPECT_EQ(file->string(), *c.file);
    } else {
      ASSERT_TRUE(file.has_value());
      EXPECT_EQ(file->string(), (root / *c.file).string());
    }
  }
}

TEST(LocalScheme, LinkOutOfTheRootIsRefused) {
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "qv-scheme-link-root";
  // Clears what an interrupted run may have left, since creating the link throws if it already
  // exists.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  std::filesystem::create_directory_symlink("/etc", root / "etc");
  // The address has no dot segments, so only resolving the link shows that the file lies outside
  // the root.
  EXPECT_FALSE(scheme::filePathForUrl("qvapp://local/etc/passwd", root).has_value());
  std::filesystem::remove_all(root);
}

TEST(LocalScheme, MimeTable) {
  // The extension is taken in any letter case from the last component only: the dot in
  // "/dir.js/file" belongs to a folder and does not count. Endings outside the table, even close
  // ones like .htm and .mjs, fall back to the binary type.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a/app.html", "text/html; charset=utf-8"},
      {"x.HTML", "text/html; charset=utf-8"},
      {"s.css", "text/css; charset=utf-8"},
      {"m.js", "application/javascript; charset=utf-8"},
      {"d.json", "application/json; charset=utf-8"},
      {"p.PNG", "image/png"},
      {"IMG_1.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"w.webp", "image/webp"},
      {"i.svg", "image/svg+xml"},
      {"b.bin", "application/octet-stream"},
      {"noext", "application/octet-stream"},
      {"a.tar.gz", "application/octet-stream"},
      {"p.htm", "application/octet-stream"},
      {"g.gif", "application/octet-stream"},
      {"m.mjs", "application/octet-stream"},
      {"f.woff", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"trailingdot.", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(scheme::mimeTypeForPath(path), mime) << path;
}

TEST(LocalScheme, HeaderFields) {
  // Order matters here because the lists are compared element by element, and the next check finds
  // Content-Length by its index, 1.
  EXPECT_EQ(scheme::okHeaders("/x/a.png", 0), (scheme::HeaderList{{"Content-Type", "image/png"},
                                                                  {"Content-Length", "0"},
                                                                  {"Access-Control-Allow-Origin", "*"},
                                                                  {"Cache-Control", "no-cache"}}));
  EXPECT_EQ(scheme::okHeaders("f", 1234567890123)[1].second, "1234567890123");
  EXPECT_EQ(scheme::notFoundHeaders(), (scheme::HeaderList{{"Access-Control-Allow-Origin", "*"}}));
}

TEST(LocalScheme, OnlyRegularFilesOpen) {
  const auto dir = std::filesystem::temp_directory_path() / "qv-scheme-open";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "f.txt") << "12345";
  // The caller owns the descriptor and has to close it, as is done below.
  const auto file = scheme::openRegularFile(dir / "f.txt");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->size, 5u);
  ::close(file->fd);
  // A plain read-only open() succeeds on a folder and on /dev/zero, so a successful open is not
  // enough; the type has to be checked too.
  EXPECT_FALSE(scheme::openRegularFile(dir).has_value());
  EXPECT_FALSE(scheme::openRegularFile(dir / "missing").has_value());
  EXPECT_FALSE(scheme::openRegularFile("/dev/zero").has_value());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv::testing
