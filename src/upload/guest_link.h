#pragma once

#include "upload/upload_replies.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace qv::upload {

// "fetchGuestLink": asks the event's web service for the guest link's token with the event's station key.
struct GuestLinkParameters {
  std::string apiUrl;
  std::string eventSlug;
  std::string serviceKey;
};

// Strict reads; nothing when a member is missing or not text.
std::optional<GuestLinkParameters> readGuestLinkParameters(const nlohmann::json& request);

// `apiUrl` + "?action=guest_link&event_slug=" + the slug, escaped; nothing when no usable URL results.
std::optional<std::string> guestLinkUrl(const std::string& apiUrl, const std::string& eventSlug);

// The reply for the service's answer: {ok: true, guestToken} for a JSON object whose `ok` is true and whose
// `guest_token` is a text of 1 to 256 characters of [A-Za-z0-9_-] (the token goes into an address as it is);
// {ok: false, offline: true, error} when the service could not be reached; {ok: false, error: "Misafir
// bağlantısı alınamadı"} for any other answer (a service without the action, a wrong key). Warning: the
// answer's own text never reaches the reply, so nothing the service echoes can show the key.
nlohmann::json guestLinkReply(const TransferOutcome& outcome);

nlohmann::json guestLinkMissingParameterReply();

}  // namespace qv::upload
