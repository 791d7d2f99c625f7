/*
 * Translates between JSON and the two pages of the show: feeds and events become script calls on a
 * page's hook, and messages from the show's page are reduced to the few known forms.
 */
#include "screen/screen_feed.h"

#include "bridge/reply_script.h"
#include "common/json_access.h"
#include "screen/screen_slides.h"

namespace qv::screen {

bool isScreenPageUri(std::string_view uri) {
  const std::string_view page = kScreenPageUrl;
  if (uri.substr(0, page.size()) != page) return false;
  // A bare prefix is not enough: "screen.html?x" passes, "screen.htmlx" does not.
  return uri.size() == page.size() || uri[page.size()] == '?' || uri[page.size()] == '#';
}

namespace {

// Texts that are not valid UTF-8 cannot be written as JSON: such a value goes as null.
std::string hookCall(std::string_view hook, const nlohmann::json& value) {
  return bridge::hookCallScript(hook, common::toCompactJson(value).value_or("null"));
}

}  // namespace

std::string screenFeedScript(const nlohmann::json& feed) { return hookCall("__qvScreenFeed", feed); }

std::string screenEventScript(const nlohmann::json& event) { return hookCall("__qvScreenEvent", event); }

std::optional<nlohmann::json> screenPageMessage(const nlohmann::json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto kind = common::textMember(message, "kind");
  if (!kind) return std::nullopt;
  // Replies are built anew, so extra members a page adds never travel on to the station.
  if (*kind == "ready") return nlohmann::json{{"kind", "ready"}};
  if (*kind != "shown" && *kind != "failed") return std::nullopt;
  const auto id = common::textMember(message, "id");
  // A "shown" or "failed" without a valid slide id is dropped whole.
  if (!id || !isScreenSlideId(*id)) return std::nullopt;
  return nlohmann::json{{"kind", *kind}, {"id", *id}};
}

}  // namespace qv::screen
