/*
 * Builds the JavaScript text that hands native data to the page. Each call is guarded by a test
 * that the hook exists, so a page without it ignores the script. Payloads and arguments are
 * spliced in verbatim and must already be valid script text.
 */
#include "bridge/reply_script.h"

#include "common/json_access.h"

namespace qv::bridge {

std::string jsonStringLiteral(std::string_view text) {
  const nlohmann::json value = std::string(text);
  // The false argument leaves non-ASCII characters unescaped, and the replace handler stops dump
  // from throwing on invalid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string hookCallScript(std::string_view hook, std::string_view arguments) {
  std::string script;
  // The fixed pieces take 21 characters, so 24 covers them without a reallocation.
  script.reserve(hook.size() * 2 + arguments.size() + 24);
  script.append("window.").append(hook).append(" && window.").append(hook).append("(");
  script.append(arguments).append(");");
  return script;
}

std::optional<std::string> replyScript(std::string_view reqId, const nlohmann::json& payload) {
  const auto payloadText = common::toCompactJson(payload);
  if (!payloadText) return std::nullopt;
  return replyScriptForPayloadText(reqId, *payloadText);
}

std::string replyScriptForPayloadText(std::string_view reqId, std::string_view payloadJson) {
  static constexpr std::string_view kPrefix = "window.__qvNativeReply && window.__qvNativeReply(";
  const std::string reqIdLiteral = jsonStringLiteral(reqId);
  std::string script;
  script.reserve(kPrefix.size() + reqIdLiteral.size() + payloadJson.size() + 4);
  script.append(kPrefix).append(reqIdLiteral).append(", ").append(payloadJson).append(");");
  return script;
}

}  // namespace qv::bridge
