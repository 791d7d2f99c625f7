#pragma once

#include <memory>
#include <string>

namespace qv::bridge {

// Where reply and event scripts go. In the station they are evaluated in the web view, later,
// on the main thread, in the order posted; tests capture them instead.
class ScriptChannel {
 public:
  virtual ~ScriptChannel() = default;
  // May be called from any thread; never evaluates inside the caller.
  virtual void post(std::string script) = 0;
};

using ScriptChannelPtr = std::shared_ptr<ScriptChannel>;

}  // namespace qv::bridge
