#pragma once

#include "bridge/reply_script.h"
#include "bridge/script_channel.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace qv::testing {

// Records the scripts the bridge would evaluate in the page, instead of evaluating them.
class CapturingChannel final : public bridge::ScriptChannel {
 public:
  void post(std::string script) override {
    std::lock_guard<std::mutex> guard(lock_);
    scripts_.push_back(std::move(script));
  }
  std::vector<std::string> scripts() {
    std::lock_guard<std::mutex> guard(lock_);
    return scripts_;
  }

  // The (reqId, payload) of a reply script, parsed back; throws if `script` is not one.
  static std::pair<std::string, nlohmann::json> parseReply(const std::string& script) {
    const std::string prefix = "window.__qvNativeReply && window.__qvNativeReply(";
    if (script.rfind(prefix, 0) != 0 || script.substr(script.size() - 2) != ");") throw std::runtime_error(script);
    const auto args =
        nlohmann::json::parse("[" + script.substr(prefix.size(), script.size() - prefix.size() - 2) + "]");
    return {args.at(0).get<std::string>(), args.at(1)};
  }

 private:
  std::mutex lock_;
  std::vector<std::string> scripts_;
};

}  // namespace qv::testing
