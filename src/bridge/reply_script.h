#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace qv::bridge {

// `text` as a JSON string literal, quotes included, ready to splice into a script.
// Every native text that enters a script goes through here. Bytes that are not valid UTF-8
// become U+FFFD, so the function has no failure case.
std::string jsonStringLiteral(std::string_view text);

// The script that calls the page's reply hook:
// window.__qvNativeReply && window.__qvNativeReply(<reqId literal>, <compact payload>);
// nullopt when the payload cannot be written as JSON (the reply is then dropped).
std::optional<std::string> replyScript(std::string_view reqId, const nlohmann::json& payload);

// The same script around a payload already written as compact JSON text by its caller.
std::string replyScriptForPayloadText(std::string_view reqId, std::string_view payloadJson);

// A guarded call of a page hook: window.<hook> && window.<hook>(<arguments>);
std::string hookCallScript(std::string_view hook, std::string_view arguments);

}  // namespace qv::bridge
