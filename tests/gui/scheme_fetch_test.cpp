#include "harness.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qv::testing {
namespace {

// The temporary stream closes at the end of its statement, so the bytes are on disk on return.
// Empty `bytes` still create a file, which the empty.bin case relies on.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// What the page sees when it fetches `url`: status, all response headers, body text.
json pageFetch(GuiHarness& h, const std::string& url) {
  // Dumping the URL as JSON yields a quoted, escaped JavaScript string literal, so quotes or
  // backslashes in a path cannot break the script.
  return h.callAsync("const r = await fetch(" + json(url).dump() +
                     ");"
                     "const headers = {}; r.headers.forEach((v, k) => { headers[k] = v; });"
                     "return {status: r.status, headers, body: await r.text()};");
}

struct FetchCase {
  std::string url;  // %ROOT% and %HOME% are replaced
  int status;
  std::string contentType;  // for 200 answers
  std::string body;         // for 200 answers
};

TEST(SchemeFetch, PageSeesStatusesHeadersAndBodies) {
  GuiHarness h;
  const auto root = h.resourceRoot();
  writeFile(root / "app.html", "<p>app</p>");
  writeFile(root / "js" / "app.js", "export const x = 1;");
  writeFile(root / "app.css", "body{}");
  writeFile(root / "data.json", "{\"a\":1}");
  writeFile(root / "empty.bin", "");
  writeFile(root / "archive.tar.gz", "gz");
  writeFile(root / "page.htm", "htm");
  writeFile(root / "mod.mjs", "mjs");
  // Differs from the `__localfile` route only in case, so a 200 with this body shows that the
  // route name is matched case-sensitively.
  writeFile(root / "__LOCALFILE", "upper");
  std::filesystem::create_directories(root / "folder");
  const auto outside = h.home() / "outside";
  writeFile(outside / "IMG_1.JPG", "jpegbytes");
  writeFile(outside / "a.png", "png-a");
  writeFile(outside / "b.png", "png-b");
  // The plus must stay a plus when the query is decoded; read as a space, it would name a file
  // that does not exist.
  writeFile(outside / "a+b.webp", "plus");
  writeFile(h.home() / "secret.txt", "secret");
  const std::string o = outside.string();

  // With `o` as /tmp/outside, the encoded case asks for path=%2Ftmp/outside%2FIMG_1.JPG and must
  // reach the same file. Where `path` is given twice, the first one counts.
  const std::vector<FetchCase> cases = {
      {"qvapp://local/", 200, "text/html; charset=utf-8", "<p>app</p>"},
      {"qvapp://local", 200, "text/html; charset=utf-8", "<p>app</p>"},
      {"qvapp://local///", 200, "text/html; charset=utf-8", "<p>app</p>"},
      {"qvapp://local/js/app.js", 200, "application/javascript; charset=utf-8", "export const x = 1;"},
      {"qvapp://local/js/app.js/", 200, "application/javascript; charset=utf-8", "export const x = 1;"},
      {"qvapp://anyhost/app.css", 200, "text/css; charset=utf-8", "body{}"},
      {"qvapp://local/data.json", 200, "application/json; charset=utf-8", "{\"a\":1}"},
      {"qvapp://local/empty.bin", 200, "application/octet-stream", ""},
      {"qvapp://local/archive.tar.gz", 200, "application/octet-stream", "gz"},
      {"qvapp://local/page.htm", 200, "application/octet-stream", "htm"},
      {"qvapp://local/mod.mjs", 200, "application/octet-stream", "mjs"},
      {"qvapp://local/__LOCALFILE", 200, "application/octet-stream", "upper"},
      {"qvapp://local/__localfile?path=" + o + "/IMG_1.JPG", 200, "image/jpeg", "jpegbytes"},
      {"qvapp://local/__localfile?path=%2F" + o.substr(1) + "%2FIMG_1.JPG", 200, "image/jpeg", "jpegbytes"},
      {"qvapp://local/__localfile?x=1&path=" + o + "/a.png&path=" + o + "/b.png", 200, "image/png", "png-a"},
      {"qvapp://local/__localfile?path=" + o + "/a+b.webp", 200, "image/webp", "plus"},
      {"qvapp://local/__localfile", 404, "", ""},
      {"qvapp://local/__localfile?path=", 404, "", ""},
      {"qvapp://local/__localfile?other=1", 404, "", ""},
      {"qvapp://local/__localfile?path=" + o + "/missing.jpg", 404, "", ""},
      {"qvapp://local/folder", 404, "", ""},
      {"qvapp://local/missing.js", 404, "", ""},
      {"qvapp://local/../secret.txt", 404, "", ""},
      {"qvapp://local/js/%2E%2E/%2E%2E/secret.txt", 404, "", ""},
      {"qvapp://local/%2E%2E%2Fsecret.txt", 404, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const json seen = pageFetch(h, c.url);
    // A wrong status ends the whole test, since the header and body checks depend on it.
    ASSERT_EQ(seen["status"], c.status) << seen.dump();
    const json& headers = seen["headers"];
    // From another host the answer is cross-origin: scripts see only the safelisted header fields.
    const bool crossOrigin = c.url.rfind("qvapp://local", 0) != 0;
    if (!crossOrigin) {
      EXPECT_EQ(headers["access-control-allow-origin"], "*");
    }
    if (c.status == 200) {
      EXPECT_EQ(headers["content-type"], c.contentType);
      EXPECT_EQ(headers["content-length"], std::to_string(c.body.size()));
      EXPECT_EQ(headers["cache-control"], "no-cache");
      EXPECT_EQ(headers.size(), crossOrigin ? 3u : 4u) << headers.dump();
      EXPECT_EQ(seen["body"], c.body);
    } else {
      // The one header is access-control-allow-origin. Every 404 case uses the host `local`; one
      // from another host would expose none.
      EXPECT_EQ(headers.size(), 1u) << headers.dump();
      EXPECT_EQ(seen["body"], "");
    }
  }
}

TEST(SchemeFetch, BinaryFileArrivesByteForByte) {
  GuiHarness h;
  std::string bytes;
  // The XOR makes neighbouring 256-byte blocks differ: index 0 gives 0, index 256 gives 2.
  for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) bytes.push_back(static_cast<char>((i * 131) ^ (i >> 7)));
  writeFile(h.resourceRoot() / "big.bin", bytes);
  const json seen = h.callAsync(
      "const r = await fetch('qvapp://local/big.bin'); const b = new Uint8Array(await r.arrayBuffer());"
      "let sum = 0; for (let i = 0; i < b.length; i++) sum = (sum * 31 + b[i]) >>> 0;"
      "return {length: b.length, sum};");
  std::uint32_t sum = 0;
  // Unsigned wraparound matches the script's `>>> 0`. The first bytes 0, 131, 6 give sums 0, 131,
  // 4067. Reading them as unsigned char keeps values above 127 positive, as in Uint8Array.
  for (unsigned char c : bytes) sum = sum * 31 + c;
  EXPECT_EQ(seen["length"], bytes.size());
  EXPECT_EQ(seen["sum"], sum);
}

}  // namespace
}  // namespace qv::testing
