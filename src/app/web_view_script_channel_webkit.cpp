#include "app/web_view_script_channel_webkit.h"

#include "common/main_thread.h"

namespace qv::app {

WebViewScriptChannel::WebViewScriptChannel(WebKitWebView* view) { g_weak_ref_init(&view_, view); }

WebViewScriptChannel::~WebViewScriptChannel() { g_weak_ref_clear(&view_); }

void WebViewScriptChannel::post(std::string script) {
  common::postToMain([self = shared_from_this(), script = std::move(script)] {
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&self->view_));
    if (!view) return;
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    g_object_unref(view);
  });
}

}  // namespace qv::app
