// "qvapp" URLs: the file a URL names never leaves the resource root (unless it is the local-file
// path), and the MIME table answers every path.
#include "scheme/local_scheme.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path root = "/srv/quorvel/web";
  const std::string url(reinterpret_cast<const char*>(data), size);
  for (const std::string& candidate : {url, "qvapp://local/" + url}) {
    const auto file = qv::scheme::filePathForUrl(candidate, root);
    if (!file) continue;
    const bool localFile = candidate.find("__localfile") != std::string::npos;
    const auto normal = file->lexically_normal();
    const auto relative = normal.lexically_relative(root);
    const bool inside = !relative.empty() && *relative.begin() != "..";
    if (!localFile && !inside) abort();
    qv::scheme::okHeaders(file->string(), 1);
  }
  qv::scheme::mimeTypeForPath(url);
  return 0;
}
