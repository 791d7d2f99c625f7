#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace qv::service {

class ServiceContext;

// The refusal of an upload whose station may not use the event, with its HTTP status; nothing when the
// upload may go on. Warning: the key is compared, never echoed, logged or stored.
struct UploadRefusal {
  int status;
  nlohmann::ordered_json answer;
};
std::optional<UploadRefusal> refuseUpload(const httplib::Request& req, const std::string& slug,
                                          ServiceContext& context);

// The guests' actions ("event_page", "event_photos", "event_image", "find_faces"): true when the request's
// "token" opens its event. Otherwise `res` is already the 404 page of an unknown event, byte for byte the
// same whether the event exists or not.
bool admitGuest(const httplib::Request& req, httplib::Response& res, ServiceContext& context);

// The 404 page of an event that is not there.
void sendUnknownEventPage(httplib::Response& res);

// "GET ?action=guest_link&event_slug=S" with the event's station key: the event's guest token.
void answerGuestLink(const httplib::Request& req, httplib::Response& res, ServiceContext& context);

}  // namespace qv::service
