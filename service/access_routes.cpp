/*
 * Turns the verdicts of the key checks into HTTP answers for uploads, guest pages and the guest
 * link. An upload's refusal is returned as data for the caller to send, while the guest functions
 * write their refusal straight into the response. Both access checks get the context's keys
 * together with its first-upload setting, so that setting can affect either verdict. Every answer
 * sent from here is marked not to be cached.
 */
#include "access_routes.h"

#include <iostream>

#include "event_keys.h"
#include "request_target.h"
#include "service_routes.h"

namespace qv::service {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kUnauthorizedStation = "Yetkisiz istasyon: servis anahtarını kontrol edin";
constexpr const char* kUnknownEvent = "Etkinlik bulunamadı: etkinlik serviste oluşturulmamış";
constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kUnknownEventPage =
    "<!DOCTYPE html>\n<html lang=\"tr\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Etkinlik bulunamadı</title></head>"
    "<body><h1>Etkinlik bulunamadı</h1><p>Bu adreste bir etkinlik yok. Size verilen bağlantıyı eksiksiz açın.</p>"
    "</body></html>\n";

// The ordered JSON type keeps insertion order, so "ok" comes before "error" in the text sent.
Json failure(const char* error) { return Json{{"ok", false}, {"error", error}}; }

void sendJson(httplib::Response& res, const Json& body, int status) {
  res.status = status;
  // One of these bodies carries a guest token, which must not stay in a cache.
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(), kJsonType);
}

}  // namespace

std::optional<UploadRefusal> refuseUpload(const httplib::Request& req, const std::string& slug,
                                          ServiceContext& context) {
  switch (uploadAccess(context.keys(), slug, req.get_header_value("Authorization"), context.firstUploadCreates())) {
    case Access::Allowed:
      return std::nullopt;
    case Access::Unauthorized:
      return UploadRefusal{401, failure(kUnauthorizedStation)};
    case Access::UnknownEvent:
      return UploadRefusal{404, failure(kUnknownEvent)};
  }
  return std::nullopt;
}

void sendUnknownEventPage(httplib::Response& res) {
  res.status = 404;
  res.set_header("Cache-Control", "no-store");
  res.set_content(kUnknownEventPage, "text/html; charset=utf-8");
}

bool admitGuest(const httplib::Request& req, httplib::Response& res, ServiceContext& context) {
  const std::string slug = req.get_param_value("event_slug");
  // A slug that could never be an event is answered by each action as before.
  if (!isValidEventSlug(slug)) return true;
  // A missing token arrives as an empty string and is checked like any other. Every verdict except
  // Allowed ends in the same page, so the reason for the refusal doesn't show.
  if (guestAccess(context.keys(), slug, req.get_param_value("token"), context.firstUploadCreates()) ==
      Access::Allowed) {
    return true;
  }
  sendUnknownEventPage(res);
  return false;
}

void answerGuestLink(const httplib::Request& req, httplib::Response& res, ServiceContext& context) {
  const std::string slug = req.get_param_value("event_slug");
  // A malformed slug never reaches the key lookup; it becomes an empty event and gets the same 401
  // as a wrong key.
  auto event = isValidEventSlug(slug) ? context.keys().find(slug) : std::nullopt;
  // An event never created has no guest link; it is refused like a wrong key, so that no one learns
  // from this action which events exist.
  if (!event || !context.keys().stationKeyMatches(*event, req.get_header_value("Authorization"))) {
    return sendJson(res, failure(kUnauthorizedStation), 401);
  }
  sendJson(res, Json{{"ok", true}, {"event_slug", slug}, {"guest_token", event->guestToken}}, 200);
  // The log line names the event only; the token stays out of it.
  std::cout << "guest link given for event " << slug << std::endl;
}

}  // namespace qv::service
