/*
 * Holds the parts of the guest link request that need no network: reading the parameters, building
 * the address and turning the transfer's outcome into the page's reply.
 */
#include "upload/guest_link.h"

#include "common/json_access.h"
#include "upload/upload_parameters.h"

#include <glib.h>

#include <algorithm>

namespace qv::upload {

using common::textMember;

namespace {

constexpr std::size_t kLongestToken = 256;

bool isTokenText(const std::string& text) {
  return !text.empty() && text.size() <= kLongestToken && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

}  // namespace

std::optional<GuestLinkParameters> readGuestLinkParameters(const nlohmann::json& request) {
  auto apiUrl = textMember(request, "apiUrl");
  auto eventSlug = textMember(request, "eventSlug");
  auto serviceKey = textMember(request, "serviceKey");
  // Only the key is tested for being empty here; the address and slug are judged when the URL is
  // built.
  if (!apiUrl || !eventSlug || !serviceKey || serviceKey->empty()) return std::nullopt;
  return GuestLinkParameters{std::move(*apiUrl), std::move(*eventSlug), std::move(*serviceKey)};
}

std::optional<std::string> guestLinkUrl(const std::string& apiUrl, const std::string& eventSlug) {
  auto url = uploadUrl(apiUrl, "guest_link");
  // c_str() below would stop at a NUL and ask for a shorter slug.
  if (!url || eventSlug.find('\0') != std::string::npos) return std::nullopt;
  // No reserved characters are exempt and non-ASCII bytes are escaped too: "a b&c" becomes
  // "a%20b%26c", so a slug cannot add a query parameter.
  gchar* escaped = g_uri_escape_string(eventSlug.c_str(), nullptr, FALSE);
  url->append("&event_slug=").append(escaped);
  g_free(escaped);
  return url;
}

nlohmann::json guestLinkReply(const TransferOutcome& outcome) {
  // The presence of the error decides, not its text: an empty message still means offline.
  if (outcome.transportError) return {{"ok", false}, {"offline", true}, {"error", *outcome.transportError}};
  if (auto answer = confirmedAnswer(outcome.body)) {
    const auto token = textMember(*answer, "guest_token");
    if (token && isTokenText(*token)) return {{"ok", true}, {"guestToken", *token}};
  }
  return {{"ok", false}, {"error", "Misafir bağlantısı alınamadı"}};
}

nlohmann::json guestLinkMissingParameterReply() { return {{"ok", false}, {"error", "Eksik veri"}}; }

}  // namespace qv::upload
