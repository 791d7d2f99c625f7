/*
 * Checks a notice's parameters before they are used: the id against a small character set, the
 * texts by byte length and UTF-8 validity. One bad member rejects the whole request, and nothing
 * is shortened or repaired.
 */
#include "desktop/notification_request.h"

#include "common/json_access.h"

#include <glib.h>

namespace qv::desktop {
namespace {

bool isShownText(const std::string& text, std::size_t maxLength) {
  // Given an explicit length, g_utf8_validate also refuses NUL bytes inside the text, so a later
  // c_str() call cannot cut it short.
  return text.size() <= maxLength && g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

}  // namespace

bool isNotificationId(std::string_view id) {
  if (id.empty() || id.size() > kMaxNotificationIdLength) return false;
  for (const char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::optional<NotificationRequest> readNotificationRequest(const nlohmann::json& request) {
  const auto id = readNotificationId(request);
  const auto title = common::textMember(request, "title");
  if (!id || !title || title->empty() || !isShownText(*title, kMaxNotificationTitleLength)) return std::nullopt;
  NotificationRequest out{*id, *title, ""};
  // An absent body stays empty, but one that is present with another type, null included, rejects
  // the request.
  if (request.contains("body")) {
    const auto body = common::textMember(request, "body");
    if (!body || !isShownText(*body, kMaxNotificationBodyLength)) return std::nullopt;
    out.body = *body;
  }
  return out;
}

std::optional<std::string> readNotificationId(const nlohmann::json& request) {
  auto id = common::textMember(request, "id");
  if (!id || !isNotificationId(*id)) return std::nullopt;
  return id;
}

}  // namespace qv::desktop
