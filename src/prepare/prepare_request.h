#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace qv::prepare {

// What "preparePhoto" is asked: the photo's absolute path and the queue item whose blob files
// the two images become; with `previewFirst`, the preview is stored and announced before the
// slide is made.
struct PrepareRequest {
  std::string path;
  std::string qid;
  bool previewFirst = false;
};

// The request, or the reply that refuses it ({ok: false, error: "Eksik veri"}) when `path` is
// missing, not a text, empty, not absolute or holds a NUL, `qid` is not a safe blob name, or
// `previewFirst` is there and not a boolean.
// Reads only the request object: any JSON value may be handed to it.
struct PrepareCheck {
  std::optional<PrepareRequest> request;
  nlohmann::json refusal;
};
PrepareCheck checkPrepareRequest(const nlohmann::json& request);

// "photoThumbnail" is asked for a photo's `path` only, checked as "preparePhoto" checks it; so is
// "printPhotoFile"'s `path`.
struct PhotoPathCheck {
  std::optional<std::string> path;
  nlohmann::json refusal;
};
PhotoPathCheck checkPhotoPathRequest(const nlohmann::json& request);

}  // namespace qv::prepare
