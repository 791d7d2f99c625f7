#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::upload {

// The idle limits of the two requests: no byte sent or received for this long ends the request.
inline constexpr unsigned kPreviewIdleTimeoutSeconds = 35;
inline constexpr unsigned kOriginalIdleTimeoutSeconds = 120;

struct PreviewUploadParameters {
  std::string apiUrl;
  std::string eventSlug;
  std::string machineId;
  std::string previewFile;
  std::string slideFile;
  std::string facesJson;
  std::string localFilename;
  std::string uploadId;    // empty: no progress events
  std::string serviceKey;  // the event's station key; empty: no "Authorization" header
};

struct OriginalUploadParameters {
  std::string apiUrl;
  std::string eventSlug;
  std::string machineId;
  std::int64_t photoId = 0;
  std::string localPath;
  std::string uploadId;    // empty: no progress events
  std::string serviceKey;  // as for the preview
};

// Strict reads of the request members; nothing when a required one is missing or of another type.
std::optional<PreviewUploadParameters> readPreviewUploadParameters(const nlohmann::json& request);
std::optional<OriginalUploadParameters> readOriginalUploadParameters(const nlohmann::json& request);

// The "Authorization" header value that carries a station key: "Bearer " and the key. Nothing for an
// empty key, and for one holding anything but visible ASCII (a header value cannot carry it as is; the
// service then refuses the upload as it refuses one without a key).
std::optional<std::string> bearerAuthorization(std::string_view serviceKey);

// `apiUrl` followed directly by "?action=" and the action, when that text is an http or https
// URL with a host (what the HTTP layer can send); nothing otherwise.
std::optional<std::string> uploadUrl(std::string_view apiUrl, std::string_view action);

}  // namespace qv::upload
