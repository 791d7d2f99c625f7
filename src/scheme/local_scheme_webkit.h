#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

namespace qv::scheme {

// Answers every "qvapp" request of `context` from `resourceRoot` and from local files.
// The scheme is registered as secure and CORS-enabled so that the page's modules and fetch work.
class QVLocalSchemeHandler {
 public:
  explicit QVLocalSchemeHandler(std::filesystem::path resourceRoot);
  QVLocalSchemeHandler() = delete;

  void registerOn(WebKitWebContext* context);
  void answer(WebKitURISchemeRequest* request) const;

 private:
  std::filesystem::path resourceRoot_;
};

}  // namespace qv::scheme
