/*
 * Drives a WebKit view in a GTK window and gives tests blocking calls over its asynchronous
 * interface. Loading and snapshots start the work, then pump the main loop until a callback sets a
 * flag in a local struct or time runs out. Scripts go through the helpers of page_script.h, whose
 * timeouts and errors become exceptions here, and waitFor polls by way of eval. A start script
 * affects only documents loaded after it was added.
 */
#include "browser_page.h"

#include "page_script.h"

#include <stdexcept>

namespace qv::testing {
namespace {

using nlohmann::json;

// WebKit reports a load as finished after a failure too, so success needs both flags.
struct LoadState {
  bool finished = false;
  bool failed = false;
};

void loadChanged_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<LoadState*>(data)->finished = true;
}

gboolean loadFailed_cb(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
  static_cast<LoadState*>(data)->failed = true;
  // FALSE lets WebKit's own handling of the error continue.
  return FALSE;
}

// done is separate from the surface because a failed snapshot completes with a null surface.
struct Snapshot {
  bool done = false;
  cairo_surface_t* surface = nullptr;
};

void snapshot_cb(GObject* source, GAsyncResult* result, gpointer data) {
  auto* snapshot = static_cast<Snapshot*>(data);
  snapshot->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  snapshot->done = true;
}

}  // namespace

BrowserPage::BrowserPage(int width, int height) {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  // The view keeps its own reference to the context, so the local one is dropped.
  g_object_unref(context);
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(window_);
}

BrowserPage::~BrowserPage() {
  if (window_) gtk_widget_destroy(window_);
  // Let the engine take the view down before the next one starts.
  pumpMainLoopUntil([] { return false; }, 100);
}

void BrowserPage::addStartScript(const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_), script);
  webkit_user_script_unref(script);
}

bool BrowserPage::load(const std::string& url, int timeoutMs) {
  LoadState state;
  const gulong changed = g_signal_connect(view_, "load-changed", G_CALLBACK(loadChanged_cb), &state);
  const gulong failed = g_signal_connect(view_, "load-failed", G_CALLBACK(loadFailed_cb), &state);
  webkit_web_view_load_uri(view_, url.c_str());
  pumpMainLoopUntil([&] { return state.finished; }, timeoutMs);
  // The handlers point to the local state, so they must go before the return, after a timeout as
  // well.
  g_signal_handler_disconnect(view_, changed);
  g_signal_handler_disconnect(view_, failed);
  return state.finished && !state.failed;
}

json BrowserPage::eval(const std::string& script) {
  const ScriptOutcome outcome = runScript(view_, script, 30000);
  if (!outcome.done) throw std::runtime_error("script did not finish: " + script);
  if (!outcome.error.empty()) throw std::runtime_error("script failed: " + outcome.error + ": " + script);
  return outcome.value;
}

json BrowserPage::callAsync(const std::string& body, int timeoutMs) {
  const ScriptOutcome outcome = runAsyncFunction(view_, body, timeoutMs);
  if (!outcome.done) throw std::runtime_error("async script did not finish: " + body);
  if (!outcome.error.empty()) throw std::runtime_error("async script failed: " + outcome.error);
  return outcome.value;
}

bool BrowserPage::waitFor(const std::string& expression, int timeoutMs) {
  // The monotonic clock counts microseconds: 250 ms becomes 250000.
  const gint64 deadline = g_get_monotonic_time() + gint64(timeoutMs) * 1000;
  const std::string script = "Boolean(" + expression + ")";
  for (;;) {
    // Evaluated before the deadline is checked, so even a timeout of 0 tests the expression once.
    // A script that throws ends the wait with eval's exception.
    if (eval(script) == true) return true;
    if (g_get_monotonic_time() >= deadline) return false;
    // Pumps for about 50 ms between attempts instead of sleeping, so that the view's events are
    // still handled.
    const gint64 until = g_get_monotonic_time() + 50000;
    pumpMainLoopUntil([until] { return g_get_monotonic_time() >= until; }, 1000);
  }
}

bool BrowserPage::snapshot(const std::filesystem::path& png) { return snapshotToPng(view_, png); }

bool snapshotToPng(WebKitWebView* view, const std::filesystem::path& png) {
  Snapshot snapshot;
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               snapshot_cb, &snapshot);
  pumpMainLoopUntil([&] { return snapshot.done; }, 15000);
  if (!snapshot.surface) return false;
  const bool written = cairo_surface_write_to_png(snapshot.surface, png.c_str()) == CAIRO_STATUS_SUCCESS;
  // The finish call hands over ownership of the surface, so it is released whether or not the PNG
  // was written.
  cairo_surface_destroy(snapshot.surface);
  return written;
}

}  // namespace qv::testing
