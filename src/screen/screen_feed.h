#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace qv::screen {

// The show's page, served beside the station's own.
inline constexpr const char* kScreenPageUrl = "qvapp://local/screen.html";

// True for the show's page and nothing else (any query or fragment after it allowed).
bool isScreenPageUri(std::string_view uri);

// The script that hands the station page's feed (slides, pace, corner) to the show's page.
std::string screenFeedScript(const nlohmann::json& feed);

// The script that tells the station's page what the show did or what became of its window.
std::string screenEventScript(const nlohmann::json& event);

// What a message of the show's page means: {kind, id?} for "ready", "shown" and "failed" (the
// slide `id` is on the wall, or could not be shown), nullopt for anything else.
std::optional<nlohmann::json> screenPageMessage(const nlohmann::json& message);

}  // namespace qv::screen
