#pragma once

#include "bridge/script_channel.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv::app {

// Evaluates reply and event scripts in the web view, later, on the main thread, in posting order.
// Scripts posted before the main thread gets to them go to the page in one evaluation (a burst
// of upload progress costs one round trip to the web process, not hundreds).
// Create with std::make_shared: posted scripts keep the channel alive until they run.
class WebViewScriptChannel final : public bridge::ScriptChannel,
                                   public std::enable_shared_from_this<WebViewScriptChannel> {
 public:
  explicit WebViewScriptChannel(WebKitWebView* view);
  ~WebViewScriptChannel() override;
  void post(std::string script) override;

 private:
  void flush();

  GWeakRef view_;
  std::mutex lock_;
  std::vector<std::string> pending_;
};

}  // namespace qv::app
