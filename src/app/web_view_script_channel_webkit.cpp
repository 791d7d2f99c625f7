/*
 * Collects scripts from any thread under a mutex and evaluates them together on the main thread.
 * The post that finds the queue empty schedules a flush, which takes the whole queue and sends it
 * to the view as one script.
 */
#include "app/web_view_script_channel_webkit.h"

#include "bridge/script_batch.h"
#include "common/main_thread.h"

namespace qv::app {

// The weak reference lets the view be destroyed while scripts are still queued.
WebViewScriptChannel::WebViewScriptChannel(WebKitWebView* view) { g_weak_ref_init(&view_, view); }

WebViewScriptChannel::~WebViewScriptChannel() { g_weak_ref_clear(&view_); }

void WebViewScriptChannel::post(std::string script) {
  bool firstPending = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    firstPending = pending_.empty();
    pending_.push_back(std::move(script));
  }
  // The first script of a batch schedules its evaluation; later ones join it until it runs.
  if (firstPending) common::postToMain([self = shared_from_this()] { self->flush(); });
}

void WebViewScriptChannel::flush() {
  std::vector<std::string> batch;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Emptying the queue under the lock makes the next post schedule a new flush, so no script is
    // left waiting.
    batch.swap(pending_);
  }
  // This yields a strong reference, released at the end, or null once the view is gone; the batch
  // is then dropped.
  auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&view_));
  if (!view) return;
  if (!batch.empty()) {
    const std::string script = bridge::batchedScript(batch);
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  g_object_unref(view);
}

}  // namespace qv::app
