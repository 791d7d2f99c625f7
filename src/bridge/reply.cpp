/*
 * Delivers at most one reply script per request through the channel. Copies of a Reply point to
 * one shared state, whose atomic flag decides which send wins.
 */
#include "bridge/reply.h"

#include "bridge/reply_script.h"

namespace qv::bridge {

Reply::Reply(std::string reqId, ScriptChannelPtr channel) : state_(std::make_shared<State>()) {
  state_->reqId = std::move(reqId);
  state_->channel = std::move(channel);
}

void Reply::send(const nlohmann::json& payload) const {
  // The flag is set before serialising, so a payload that cannot be written still uses up the
  // reply and a later send is ignored.
  if (state_->sent.exchange(true)) return;
  auto script = replyScript(state_->reqId, payload);
  if (!script) return;  // a payload that cannot be written as JSON is dropped
  state_->channel->post(std::move(*script));
}

void Reply::sendPayloadText(std::string_view payloadJson) const {
  if (state_->sent.exchange(true)) return;
  state_->channel->post(replyScriptForPayloadText(state_->reqId, payloadJson));
}

}  // namespace qv::bridge
