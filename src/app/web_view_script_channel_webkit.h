#pragma once

#include "bridge/script_channel.h"

#include <webkit2/webkit2.h>

#include <memory>

namespace qv::app {

// Evaluates reply and event scripts in the web view, later, on the main thread, in posting order.
// Create with std::make_shared: posted scripts keep the channel alive until they run.
class WebViewScriptChannel final : public bridge::ScriptChannel,
                                   public std::enable_shared_from_this<WebViewScriptChannel> {
 public:
  explicit WebViewScriptChannel(WebKitWebView* view);
  ~WebViewScriptChannel() override;
  void post(std::string script) override;

 private:
  GWeakRef view_;
};

}  // namespace qv::app
