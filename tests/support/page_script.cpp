/*
 * Turns WebKit's asynchronous script calls into blocking ones. Each call hands a heap-allocated
 * outcome to the engine and runs the default main loop; the engine's callback, dispatched by that
 * same loop, fills the outcome and sets `done`, which ends the wait.
 */
#include "page_script.h"

#include "common/gobject_ptr.h"

namespace qv::testing {
namespace {

// `finish` is the WebKit function paired with the call that was started. `done` is set on failure
// too, so callers must look at `error` as well.
template <typename Finish>
void finishInto(ScriptOutcome* outcome, GObject* source, GAsyncResult* result, Finish finish) {
  GError* error = nullptr;
  JSCValue* value = finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error) {
    outcome->error = error->message;
    g_error_free(error);
  } else {
    outcome->value = jsValueToJson(value);
    g_object_unref(value);
  }
  outcome->done = true;
}

void evaluated_cb(GObject* source, GAsyncResult* result, gpointer data) {
  finishInto(static_cast<ScriptOutcome*>(data), source, result, webkit_web_view_evaluate_javascript_finish);
}

void called_cb(GObject* source, GAsyncResult* result, gpointer data) {
  finishInto(static_cast<ScriptOutcome*>(data), source, result, webkit_web_view_call_async_javascript_function_finish);
}

}  // namespace

bool pumpMainLoopUntil(const std::function<bool()>& done, int timeoutMs) {
  const gint64 deadline = g_get_monotonic_time() + gint64(timeoutMs) * 1000;
  // A ticking source keeps the loop waking up, so the condition is checked at least every 10 ms.
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  // Checked before the first turn of the loop, so a condition that already holds succeeds even
  // with a time-out of 0.
  bool result = done();
  while (!result && g_get_monotonic_time() < deadline) {
    // This blocks until some source is ready; without the tick a quiet loop could sleep past the
    // deadline.
    g_main_context_iteration(nullptr, TRUE);
    result = done();
  }
  g_source_remove(tick);
  return result;
}

nlohmann::json jsValueToJson(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value)) return nullptr;
  common::GCharPtr text(jsc_value_to_json(value, 0));
  if (!text) return nullptr;
  // Text that does not parse gives a discarded value instead of an exception.
  return nlohmann::json::parse(text.get(), nullptr, false);
}

ScriptOutcome runScript(WebKitWebView* view, const std::string& script, int timeoutMs) {
  // On the heap: a script that outlives the wait still finishes into live memory.
  auto* outcome = new ScriptOutcome();
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, evaluated_cb, outcome);
  pumpMainLoopUntil([&] { return outcome->done; }, timeoutMs);
  ScriptOutcome copy = *outcome;
  // After a time-out the engine still holds the pointer, so the outcome is freed only once the
  // callback has run.
  if (outcome->done) delete outcome;
  return copy;
}

// A rejected promise arrives as `error` with `done` set, not as a time-out.
ScriptOutcome runAsyncFunction(WebKitWebView* view, const std::string& body, int timeoutMs) {
  auto* outcome = new ScriptOutcome();
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr, called_cb,
                                                 outcome);
  pumpMainLoopUntil([&] { return outcome->done; }, timeoutMs);
  ScriptOutcome copy = *outcome;
  if (outcome->done) delete outcome;
  return copy;
}

}  // namespace qv::testing
