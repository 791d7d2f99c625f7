#pragma once

#include "bridge/script_channel.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace qv::bridge {

// The one answer to one bridge request. Copies share the request: the first send() delivers the
// payload, later ones are ignored, so a request never gets two replies.
class Reply {
 public:
  Reply(std::string reqId, ScriptChannelPtr channel);

  // Serialises on the calling thread (any thread); the script is evaluated later on the main thread.
  void send(const nlohmann::json& payload) const;
  // The same for a payload its caller has already written as compact JSON text (a large reply
  // built without a document in between).
  void sendPayloadText(std::string_view payloadJson) const;

  const std::string& reqId() const { return state_->reqId; }
  const ScriptChannelPtr& channel() const { return state_->channel; }

 private:
  struct State {
    std::string reqId;
    ScriptChannelPtr channel;
    std::atomic<bool> sent{false};
  };
  std::shared_ptr<State> state_;
};

}  // namespace qv::bridge
