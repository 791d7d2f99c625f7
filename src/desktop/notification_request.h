#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace qv::desktop {

// What the page asks to show on the desktop while the window is in the background. The id names a
// condition ("offline", "failed", "disk"): one notification per id, a new one replaces the old.
struct NotificationRequest {
  std::string id;
  std::string title;
  std::string body;  // may be empty
};

inline constexpr std::size_t kMaxNotificationIdLength = 64;
inline constexpr std::size_t kMaxNotificationTitleLength = 200;
inline constexpr std::size_t kMaxNotificationBodyLength = 1000;

// An id: 1 to 64 of a-z, 0-9 and "-".
bool isNotificationId(std::string_view id);

// "showNotification"'s parameters: `id`, `title` (not empty) and optional `body`, texts of valid
// UTF-8 within their lengths (in bytes). nullopt when any is missing, of another type or out of bounds.
std::optional<NotificationRequest> readNotificationRequest(const nlohmann::json& request);

// "withdrawNotification"'s `id`; nullopt when it is not an id.
std::optional<std::string> readNotificationId(const nlohmann::json& request);

}  // namespace qv::desktop
