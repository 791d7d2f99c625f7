/*
 * Turns a message posted by the page into a handler call. dispatchText checks and parses the text;
 * dispatch then looks up the handler by cmd and passes it the whole object. A malformed message is
 * dropped silently, while a well-formed one that no handler serves gets an error reply.
 */
#include "bridge/dispatcher.h"

#include "common/json_access.h"

#include <algorithm>

namespace qv::bridge {

Dispatcher::Dispatcher(ScriptChannelPtr channel) : channel_(std::move(channel)) {}

namespace {

bool isKnownCommand(std::string_view cmd) {
  return std::find(kCommandOrder.begin(), kCommandOrder.end(), cmd) != kCommandOrder.end();
}

}  // namespace

void Dispatcher::setHandler(std::string_view cmd, Handler handler) {
  if (!isKnownCommand(cmd)) return;
  handlers_[std::string(cmd)] = std::move(handler);
}

std::vector<std::string> Dispatcher::commands() const {
  std::vector<std::string> names;
  // Walks the table, since the map would give the names sorted alphabetically.
  for (const auto cmd : kCommandOrder) {
    if (handlers_.find(cmd) != handlers_.end()) names.emplace_back(cmd);
  }
  return names;
}

void Dispatcher::dispatchText(std::string_view messageJson) {
  // Checked on the raw text, before a document is built.
  if (!common::jsonDepthWithin(messageJson, common::kMaxJsonDepth)) return;
  const auto message = nlohmann::json::parse(messageJson.begin(), messageJson.end(), nullptr, false);
  if (message.is_discarded()) return;
  dispatch(message);
}

void Dispatcher::dispatch(const nlohmann::json& message) {
  if (!message.is_object()) return;
  const auto reqId = common::textMember(message, "reqId");
  if (!reqId) return;
  const auto cmd = common::textMember(message, "cmd");
  if (!cmd) return;

  const Reply reply(*reqId, channel_);
  if (isKnownCommand(*cmd)) {
    const auto handler = handlers_.find(*cmd);
    if (handler != handlers_.end()) {
      handler->second(message, reply);
      return;
    }
  }
  // Reached for a name outside kCommandOrder and for a listed one without a handler.
  reply.send({{"ok", false}, {"error", "Bilinmeyen komut: " + *cmd}});
}

}  // namespace qv::bridge
