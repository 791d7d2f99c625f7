#include "bridge/dispatcher.h"

#include "common/json_access.h"

#include <algorithm>

namespace qv::bridge {

Dispatcher::Dispatcher(ScriptChannelPtr channel) : channel_(std::move(channel)) {}

void Dispatcher::setHandler(std::string_view cmd, Handler handler) {
  if (std::find(kCommandOrder.begin(), kCommandOrder.end(), cmd) == kCommandOrder.end()) return;
  handlers_[std::string(cmd)] = std::move(handler);
}

void Dispatcher::dispatchText(std::string_view messageJson) {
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
  for (const auto name : kCommandOrder) {
    if (name != *cmd) continue;
    const auto handler = handlers_.find(name);
    if (handler != handlers_.end()) {
      handler->second(message, reply);
      return;
    }
    break;
  }
  reply.send({{"ok", false}, {"error", "Bilinmeyen komut: " + *cmd}});
}

}  // namespace qv::bridge
