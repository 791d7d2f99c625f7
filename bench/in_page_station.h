#pragma once

// The station's real launch sequence in this process, with a bench page that times bridge
// round trips itself. Beside "qvNative" (the station's bridge) the page can reach "qvEcho": a raw
// handler in the same engine that answers by evaluating a reply script straight away, with a
// payload fixed in advance per command. That is the baseline the bridge is compared with.

#include "app/app_delegate_gtk.h"
#include "bench_support.h"
#include "common/main_thread.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace qv::bench {

constexpr const char* kBenchPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>bench</title></head>
<body>
<script>
  const waiting = new Map();
  window.__qvNativeReply = (reqId, payload) => {
    const resolve = waiting.get(reqId);
    if (!resolve) return;
    waiting.delete(reqId);
    resolve(payload);
  };
  let seq = 0;
  // `n` sequential round trips through `handler`, each awaited; the elapsed time in ms and a
  // short description of the last payload (so the reply is known to be the real one).
  window.__roundTrips = async (handler, cmd, n) => {
    const port = window.webkit.messageHandlers[handler];
    let payload = null;
    const t0 = performance.now();
    for (let i = 0; i < n; i++) {
      const reqId = 'b' + (++seq);
      payload = await new Promise((resolve) => {
        waiting.set(reqId, resolve);
        port.postMessage({ reqId, cmd });
      });
      if (!payload || typeof payload !== 'object') throw new Error('no payload');
    }
    const ms = performance.now() - t0;
    return {
      ms,
      ok: payload.ok,
      error: payload.error ?? null,
      queueItems: payload.offlineQueue?.items?.length ?? null,
      processed: payload.processedFiles?.files ? Object.keys(payload.processedFiles.files).length : null,
    };
  };
  window.__benchReady = true;
</script>
</body></html>
)HTML";

class InPageStation {
 public:
  InPageStation() {
    home_ = makeTempDir("qv-bench-page-XXXXXX");
    useHome(home_);
    const auto root = home_ / "web";
    std::filesystem::create_directories(root);
    std::ofstream(root / "bench.html") << kBenchPage;
    delegate_ = std::make_unique<app::AppDelegate>();
    delegate_->launch({root, "qvapp://local/bench.html", std::filesystem::path(QV_BINARY_DIR) / "models"});
    WebKitUserContentManager* manager = delegate_->contentManager();
    g_signal_connect(manager, "script-message-received::qvEcho", G_CALLBACK(echo_cb), this);
    webkit_user_content_manager_register_script_message_handler(manager, "qvEcho");
    // The same raw answer, evaluated from the station's main-thread queue instead of at once:
    // splits the bridge's cost into the hop to the main queue and the rest.
    g_signal_connect(manager, "script-message-received::qvEchoQueued", G_CALLBACK(echoQueued_cb), this);
    webkit_user_content_manager_register_script_message_handler(manager, "qvEchoQueued");
    const gint64 deadline = nowUs() + 60'000'000;
    while (nowUs() < deadline) {
      if (call("return window.__benchReady === true;") == true) return;
      g_usleep(20000);
    }
    throw std::runtime_error("the bench page did not load");
  }
  ~InPageStation() {
    g_signal_handlers_disconnect_by_data(delegate_->contentManager(), this);
    delegate_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
  InPageStation(const InPageStation&) = delete;
  InPageStation& operator=(const InPageStation&) = delete;

  std::filesystem::path storageRoot() const { return home_ / ".local" / "share" / "Quorvel"; }
  // The web application's folder the page is served from (it holds only bench.html at first).
  std::filesystem::path webRoot() const { return home_ / "web"; }

  // The raw handler's answer to `cmd`: compact JSON text, as the station would send it.
  void setEchoPayload(const std::string& cmd, std::string payloadJson) { echoPayloads_[cmd] = std::move(payloadJson); }

  // Runs `body` as an async function in the page, with the main loop running, and returns its value.
  nlohmann::json call(const std::string& body, int timeoutMs = 120000) {
    struct Pending {
      bool done = false;
      nlohmann::json value;
      std::string error;
    } pending;
    webkit_web_view_call_async_javascript_function(
        WEBKIT_WEB_VIEW(delegate_->webView()), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* pending = static_cast<Pending*>(data);
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (error) {
            pending->error = error->message;
            g_error_free(error);
          } else {
            if (!jsc_value_is_undefined(value)) {
              gchar* text = jsc_value_to_json(value, 0);
              if (text) pending->value = nlohmann::json::parse(text, nullptr, false);
              g_free(text);
            }
            g_object_unref(value);
          }
          pending->done = true;
        },
        &pending);
    const gint64 deadline = nowUs() + gint64(timeoutMs) * 1000;
    while (!pending.done && nowUs() < deadline) g_main_context_iteration(nullptr, TRUE);
    if (!pending.done) throw std::runtime_error("page script did not finish: " + body);
    if (!pending.error.empty()) throw std::runtime_error("page script failed: " + pending.error);
    return pending.value;
  }

  // `n` sequential round trips of `cmd` through `handler` ("qvNative" or "qvEcho").
  nlohmann::json roundTrips(const std::string& handler, const std::string& cmd, int n) {
    return call("return await window.__roundTrips(" + nlohmann::json(handler).dump() + ", " +
                nlohmann::json(cmd).dump() + ", " + std::to_string(n) + ");");
  }

 private:
  static void echo_cb(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<InPageStation*>(data);
    self->evaluate(self->echoScript(result));
  }

  static void echoQueued_cb(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<InPageStation*>(data);
    common::postToMain([self, script = self->echoScript(result)] { self->evaluate(script); });
  }

  void evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(delegate_->webView()), script.data(), gssize(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  std::string echoScript(WebKitJavascriptResult* result) {
    JSCValue* message = webkit_javascript_result_get_js_value(result);
    JSCValue* reqIdValue = jsc_value_object_get_property(message, "reqId");
    JSCValue* cmdValue = jsc_value_object_get_property(message, "cmd");
    gchar* reqId = jsc_value_to_string(reqIdValue);
    gchar* cmd = jsc_value_to_string(cmdValue);
    const auto payload = echoPayloads_.find(cmd);
    std::string script = "window.__qvNativeReply && window.__qvNativeReply(";
    script.append(nlohmann::json(reqId).dump()).append(", ");
    script.append(payload != echoPayloads_.end() ? payload->second : "{\"ok\":true}").append(");");
    g_free(reqId);
    g_free(cmd);
    g_object_unref(reqIdValue);
    g_object_unref(cmdValue);
    return script;
  }

  std::filesystem::path home_;
  std::unique_ptr<app::AppDelegate> delegate_;
  std::map<std::string, std::string> echoPayloads_;
};

}  // namespace qv::bench
