/*
 * Turns the page's JSON requests into typed parameters and builds the two texts sent with them,
 * the URL and the authorization value. Failure is an empty optional, with no reason given. The
 * readers check only that required members are present and of the right type; an unusable apiUrl
 * passes them and is turned down later, when uploadUrl runs during preparation.
 */
#include "upload/upload_parameters.h"

#include "common/json_access.h"

#include <glib.h>

namespace qv::upload {

using common::integerMember;
using common::textMember;

std::optional<PreviewUploadParameters> readPreviewUploadParameters(const nlohmann::json& request) {
  auto apiUrl = textMember(request, "apiUrl");
  auto eventSlug = textMember(request, "eventSlug");
  auto machineId = textMember(request, "machineId");
  auto previewFile = textMember(request, "previewFile");
  auto slideFile = textMember(request, "slideFile");
  auto facesJson = textMember(request, "facesJson");
  auto localFilename = textMember(request, "localFilename");
  if (!apiUrl || !eventSlug || !machineId || !previewFile || !slideFile || !facesJson || !localFilename) {
    return std::nullopt;
  }
  // Values are matched to the struct by position and all are strings, so a changed order would
  // still compile and silently swap fields.
  return PreviewUploadParameters{std::move(*apiUrl),
                                 std::move(*eventSlug),
                                 std::move(*machineId),
                                 std::move(*previewFile),
                                 std::move(*slideFile),
                                 std::move(*facesJson),
                                 std::move(*localFilename),
                                 textMember(request, "uploadId").value_or(""),
                                 textMember(request, "serviceKey").value_or("")};
}

std::optional<OriginalUploadParameters> readOriginalUploadParameters(const nlohmann::json& request) {
  auto apiUrl = textMember(request, "apiUrl");
  auto eventSlug = textMember(request, "eventSlug");
  auto machineId = textMember(request, "machineId");
  const auto photoId = integerMember(request, "photoId");
  auto localPath = textMember(request, "localPath");
  // `!photoId` asks whether the number was present, so an id of 0 is accepted.
  if (!apiUrl || !eventSlug || !machineId || !photoId || !localPath) return std::nullopt;
  return OriginalUploadParameters{std::move(*apiUrl),
                                  std::move(*eventSlug),
                                  std::move(*machineId),
                                  *photoId,
                                  std::move(*localPath),
                                  textMember(request, "uploadId").value_or(""),
                                  textMember(request, "serviceKey").value_or("")};
}

std::optional<std::string> bearerAuthorization(std::string_view serviceKey) {
  if (serviceKey.empty()) return std::nullopt;
  for (char c : serviceKey) {
    // Space, line breaks and other control characters fall below 0x21. Bytes from 0x80 up are
    // refused whether char is signed (negative, so below 0x21) or unsigned (above 0x7e).
    if (c < 0x21 || c > 0x7e) return std::nullopt;
  }
  return "Bearer " + std::string(serviceKey);
}

std::optional<std::string> uploadUrl(std::string_view apiUrl, std::string_view action) {
  std::string url(apiUrl);
  url.append("?action=").append(action);
  // The same reading of the text that the HTTP layer applies before it sends anything.
  constexpr auto flags =
      static_cast<GUriFlags>(G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED_PATH | G_URI_FLAGS_ENCODED_QUERY |
                             G_URI_FLAGS_ENCODED_FRAGMENT | G_URI_FLAGS_SCHEME_NORMALIZE);
  // g_uri_parse stops at the first NUL, so without this test only the part before it would be
  // checked while the whole text was returned.
  if (url.find('\0') != std::string::npos) return std::nullopt;
  GUri* uri = g_uri_parse(url.c_str(), flags, nullptr);
  if (!uri) return std::nullopt;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const bool usable =
      scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) && host && *host;
  // scheme and host point into uri, so they are used before this and not after.
  g_uri_unref(uri);
  if (!usable) return std::nullopt;
  return url;
}

}  // namespace qv::upload
