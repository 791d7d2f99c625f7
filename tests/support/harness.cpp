/*
 * Runs the station inside the test process against a temporary home and drives it through a page
 * of its own. A request is posted from that page to the `qvNative` handler; the reply calls a page
 * function, which forwards it to the `qvTest` handler, and that appends it to the harness's log.
 * Waiting for a reply means running the main loop until a matching log entry appears, so nothing
 * arrives while a test merely computes. Page hooks such as upload progress take the same way into
 * the log, which keeps replies and events in one order.
 */
#include "harness.h"

#include "page_script.h"
#include "temp_dir.h"

#include "common/gobject_ptr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace qv::testing {
namespace {

// The native side's page functions are replaced by forwarders to `qvTest`. The ready flag is set
// last in this script but before %EXTRA% is parsed, so it says nothing about whether a test's
// extra HTML has loaded.
constexpr const char* kHarnessPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>harness</title></head>
<body>
<script>
  const record = (entry) => window.webkit.messageHandlers.qvTest.postMessage(entry);
  window.__qvNativeReply = (reqId, payload) => record({kind: "reply", reqId, payload});
  window.__qvUploadProgress = (...args) => record({kind: "event", hook: "__qvUploadProgress", args});
  window.__qvHandleFinderDrop = (...args) => record({kind: "event", hook: "__qvHandleFinderDrop", args});
  window.__qvHotFolderEvent = (...args) => record({kind: "event", hook: "__qvHotFolderEvent", args});
  window.__qvPreviewStored = (...args) => record({kind: "event", hook: "__qvPreviewStored", args});
  window.__qvReady = true;
</script>
%EXTRA%
</body></html>
)HTML";

// The page's value is turned into JSON text and parsed without exceptions, since this runs inside
// a GLib callback. A value that has no JSON text is dropped.
void testMessage_cb(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* harness = static_cast<GuiHarness*>(data);
  common::GCharPtr text(jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0));
  if (text) harness->record(json::parse(text.get(), nullptr, false));
}

}  // namespace

std::string readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::filesystem::path sourceDir() { return QV_SOURCE_DIR; }
std::filesystem::path binaryDir() { return QV_BINARY_DIR; }

GuiHarness::GuiHarness(HarnessOptions options) {
  home_ = makeTempDir("qv-gui-home-XXXXXX");
  // The variables must be set before anything asks GLib for the user folders, because GLib caches
  // its first answer; hence they come before the launch.
  setenv("HOME", home_.c_str(), 1);
  setenv("XDG_DATA_HOME", (home_ / ".local" / "share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home_ / ".cache").c_str(), 1);
  std::filesystem::create_directories(home_ / ".config");
  std::filesystem::create_directories(home_ / ".cache");

  if (options.resourceRoot.empty()) {
    resourceRoot_ = home_ / "web";
    std::filesystem::create_directories(resourceRoot_);
  } else {
    resourceRoot_ = options.resourceRoot;
  }
  std::string page = kHarnessPage;
  // 7 is the length of "%EXTRA%"; a new placeholder needs a new count.
  page.replace(page.find("%EXTRA%"), 7, options.extraBody);
  // The harness page lives beside the app's files so that it shares their origin.
  std::filesystem::path pagePath = home_ / "harness-page";
  std::filesystem::create_directories(pagePath);
  {
    // The inner block closes the stream, so the page is fully on disk before the launch below
    // loads it.
    std::ofstream out(resourceRoot_ == home_ / "web" ? resourceRoot_ / "__harness.html" : pagePath / "index.html");
    out << page;
  }
  std::string pageUrl = "qvapp://local/__harness.html";
  if (resourceRoot_ != home_ / "web") {
    // A real resource folder stays untouched: serve the page through the local-file path instead.
    pageUrl = "qvapp://local/__localfile?path=" + (pagePath / "index.html").string();
  }

  delegate_ = std::make_unique<app::AppDelegate>();
  delegate_->launch({resourceRoot_, pageUrl, binaryDir() / "models"});
  WebKitUserContentManager* manager = delegate_->contentManager();
  // Connected before the name is registered, so that a message cannot arrive without a listener.
  // The page looks the handler up only when it records something, so its script can be parsed
  // earlier.
  g_signal_connect(manager, "script-message-received::qvTest", G_CALLBACK(testMessage_cb), this);
  webkit_user_content_manager_register_script_message_handler(manager, "qvTest");

  // The page may still be loading, when the expression is false or gives null; comparing with
  // `true` simply leads to another try. Each try runs the main loop itself, nested in this wait.
  const bool ready = pumpUntil([this] { return evalJs("window.__qvReady === true") == true; }, 30000);
  if (!ready) throw std::runtime_error("the harness page did not load");
}

GuiHarness::~GuiHarness() {
  if (delegate_) {
    // The signal holds a bare pointer to this harness, so it goes first, while the delegate can
    // still give its content manager. The delegate is then destroyed before the home folder it
    // works in is removed.
    g_signal_handlers_disconnect_by_data(delegate_->contentManager(), this);
    delegate_.reset();
  }
  std::error_code ignored;
  // The error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(home_, ignored);
}

WebKitWebView* GuiHarness::webView() const { return WEBKIT_WEB_VIEW(delegate_->webView()); }

void GuiHarness::post(const json& message) { postScript(message.dump()); }

void GuiHarness::postScript(const std::string& expression) {
  // The closing `true` gives the script a plain value, whatever postMessage returns.
  evalJs("window.webkit.messageHandlers.qvNative.postMessage(" + expression + "); true");
}

// Generated ids run "h-1", "h-2" and so on. An id given by the caller must be a string, or reading
// it back throws.
std::optional<json> GuiHarness::request(json request, int timeoutMs) {
  if (!request.contains("reqId")) request["reqId"] = "h-" + std::to_string(++nextId_);
  const std::string reqId = request["reqId"].get<std::string>();
  post(request);
  return waitReply(reqId, timeoutMs);
}

std::optional<json> GuiHarness::waitReply(const std::string& reqId, int timeoutMs) {
  std::optional<json> payload;
  pumpUntil(
      [&] {
        // The search starts at the oldest entry, so a reply that is already logged is returned at
        // once. For the same reason a reused id yields its first reply again; use a fresh one for
        // each request.
        for (const auto& entry : log_) {
          if (entry.value("kind", "") == "reply" && entry.value("reqId", "") == reqId) {
            payload = entry["payload"];
            return true;
          }
        }
        return false;
      },
      timeoutMs);
  return payload;
}

// Only a time-out throws here: a script that throws gives null, unlike in callAsync, which raises
// the engine's message.
json GuiHarness::evalJs(const std::string& script) {
  const ScriptOutcome outcome = runScript(webView(), script, 30000);
  if (!outcome.done) throw std::runtime_error("script did not finish: " + script);
  return outcome.value;
}

json GuiHarness::callAsync(const std::string& body, int timeoutMs) {
  const ScriptOutcome outcome = runAsyncFunction(webView(), body, timeoutMs);
  if (!outcome.done) throw std::runtime_error("async script did not finish: " + body);
  if (!outcome.error.empty()) throw std::runtime_error("async script failed: " + outcome.error);
  return outcome.value;
}

bool GuiHarness::pumpUntil(const std::function<bool()>& done, int timeoutMs) {
  return pumpMainLoopUntil(done, timeoutMs);
}

void GuiHarness::pumpFor(int milliseconds) {
  const gint64 until = g_get_monotonic_time() + gint64(milliseconds) * 1000;
  // The time-out is a second longer than the wait, so the condition normally ends it: for 200 ms
  // the clock test holds after 200 ms and the limit lies at 1200 ms.
  pumpUntil([until] { return g_get_monotonic_time() >= until; }, milliseconds + 1000);
}

std::vector<json> GuiHarness::events(const std::string& hook) const {
  std::vector<json> found;
  for (const auto& entry : log_) {
    if (entry.value("kind", "") == "event" && entry.value("hook", "") == hook) found.push_back(entry["args"]);
  }
  return found;
}

// Gives all payloads logged so far for the id without running the main loop, so a test can also
// see that a request was answered twice or not at all.
std::vector<json> GuiHarness::replies(const std::string& reqId) const {
  std::vector<json> found;
  for (const auto& entry : log_) {
    if (entry.value("kind", "") == "reply" && entry.value("reqId", "") == reqId) found.push_back(entry["payload"]);
  }
  return found;
}

// Subclasses of `type` match too. Only the list is freed, not its widgets: the result is a
// borrowed pointer, valid as long as GTK keeps the dialog.
GtkWidget* findDialog(GType type) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = toplevels; item; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type) && gtk_widget_get_visible(widget)) {
      found = widget;
      break;
    }
  }
  g_list_free(toplevels);
  return found;
}

}  // namespace qv::testing
