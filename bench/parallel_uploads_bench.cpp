// Eight parallel 20 MB original uploads through the real station (launch sequence, WebKitGTK page,
// bridge) while the page keeps doing trivial round trips; needs a display (xvfb-run).
//   xvfb-run -a build/bench/parallel_uploads_bench [uploads] [megabytes]
// Prints the round trip's 50th/99th percentile with the main thread idle and during the uploads
// (target: p99 under 50 ms during them), and the progress events each upload produced against its size.
#include "app/app_delegate_gtk.h"
#include "common/gobject_ptr.h"
#include "upload_bench_support.h"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>

namespace {

using nlohmann::json;

// The page pairs replies with requests through `pending`, keyed by reqId. runBench samples round
// trips for 1.5 s with no upload running, then samples again while all uploads are in flight. Each
// sampler waits for its reply, then pauses 2 ms; stopping it lets the trip under way finish and
// count. A percentile is the sorted sample at floor(n * p): of 200 samples, p99 is index 198.
// `__result` is assigned last, so whoever polls it sees either nothing or the complete figures.
constexpr const char* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
const pending = {};
let next = 0;
function post(request) {
  return new Promise((resolve) => {
    const reqId = "b" + (next++);
    pending[reqId] = resolve;
    window.webkit.messageHandlers.qvNative.postMessage(Object.assign({reqId}, request));
  });
}
window.__qvNativeReply = (reqId, payload) => { const r = pending[reqId]; delete pending[reqId]; if (r) r(payload); };
const events = {};
window.__qvUploadProgress = (id, sent, total) => { events[id] = (events[id] || 0) + 1; };
async function roundTrips(state, into) {
  while (!state.stop) {
    const t = performance.now();
    await post({cmd: "noSuchCommand"});
    into.push(performance.now() - t);
    await new Promise((r) => setTimeout(r, 2));
  }
}
function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
}
window.runBench = async (setup) => {
  const idle = [];
  const idleState = {stop: false};
  const idleRun = roundTrips(idleState, idle);
  await new Promise((r) => setTimeout(r, 1500));
  idleState.stop = true;
  await idleRun;

  const busy = [];
  const busyState = {stop: false};
  const busyRun = roundTrips(busyState, busy);
  const started = performance.now();
  const replies = await Promise.all(setup.paths.map((path, i) => post({
    cmd: "uploadOriginalHighRes", apiUrl: setup.apiUrl, eventSlug: "bench", machineId: "M",
    photoId: setup.photoId, localPath: path, uploadId: "u" + i})));
  const seconds = (performance.now() - started) / 1000;
  busyState.stop = true;
  await busyRun;
  window.__result = {
    ok: replies.every((r) => r.ok === true), replies, seconds,
    idle: {count: idle.length, p50: percentile(idle, 0.5), p99: percentile(idle, 0.99)},
    busy: {count: busy.length, p50: percentile(busy, 0.5), p99: percentile(busy, 0.99), max: Math.max(...busy)},
    events,
  };
};
window.__ready = true;
</script></body></html>)HTML";

// Lives on the stack of evaluate(), which must not return before `done` is set, since the callback
// writes through a pointer to it.
struct Evaluation {
  bool done = false;
  json value;
};

// A script that throws gives no value here, and the result stays JSON null. `done` is set on every
// path, or evaluate() would loop forever.
void evaluated_cb(GObject* source, GAsyncResult* result, gpointer data) {
  auto* evaluation = static_cast<Evaluation*>(data);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  if (value) {
    qv::common::GCharPtr text(jsc_value_to_json(value, 0));
    if (text) evaluation->value = json::parse(text.get(), nullptr, false);
    g_object_unref(value);
  }
  evaluation->done = true;
}

// Makes the asynchronous call look synchronous by running the main loop until the callback has
// fired. The station's own main-thread work goes on meanwhile. A promise is not awaited: a script
// that starts one has to leave its outcome in a global for waitFor to find.
json evaluate(WebKitWebView* view, const std::string& script) {
  Evaluation evaluation;
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, evaluated_cb, &evaluation);
  while (!evaluation.done) g_main_context_iteration(nullptr, TRUE);
  return evaluation.value;
}

// Runs the main loop without blocking, so the deadline holds even when no event arrives. The 1 ms
// sleep keeps an idle loop from spinning; an event that arrives during it waits for its end, in
// the idle and the busy phase alike.
void pumpFor(int milliseconds) {
  const gint64 until = g_get_monotonic_time() + gint64(milliseconds) * 1000;
  while (g_get_monotonic_time() < until) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
}

// Null and false both mean "not yet", which covers a global that is still undefined; other values,
// 0 included, end the wait. Returns null on timeout. The deadline is checked only between
// evaluations, so one that hangs is not cut short.
json waitFor(WebKitWebView* view, const std::string& expression, int seconds) {
  const gint64 until = g_get_monotonic_time() + gint64(seconds) * G_USEC_PER_SEC;
  while (g_get_monotonic_time() < until) {
    json value = evaluate(view, expression);
    if (!value.is_null() && value != false) return value;
    pumpFor(50);
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const int uploads = argc > 1 ? std::atoi(argv[1]) : 8;
  const std::size_t megabytes = argc > 2 ? std::stoul(argv[2]) : 20;
  // The variables below must be set before GTK starts and the station launches, because GLib
  // remembers the user folders once it has looked them up.
  const auto work = qv::testing::makeTempDir("qv-bench-XXXXXX");
  // The station's user folders live in the temp folder, like the gui tests'.
  for (const char* variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    const auto folder = work / "home" / variable;
    std::filesystem::create_directories(folder);
    setenv(variable, (std::string(variable) == "HOME" ? (work / "home") : folder).c_str(), 1);
  }
  gtk_init(&argc, &argv);
  qv::bench::ServiceProcess service(work);

  const auto page = work / "web";
  std::filesystem::create_directories(page);
  // The stream is a temporary, closed at the end of this statement, so the page is complete on
  // disk before the station loads it.
  std::ofstream(page / "bench.html") << kPage;
  std::vector<std::string> paths;
  for (int i = 0; i < uploads; ++i) {
    const auto path = work / ("original" + std::to_string(i) + ".jpg");
    qv::bench::randomFile(path, megabytes * 1024 * 1024, 10 + i);
    paths.push_back(path.string());
  }

  // Never deleted: the process leaves through _Exit while the station is still up.
  auto* delegate = new qv::app::AppDelegate();
  delegate->launch({page, "qvapp://local/bench.html"});
  WebKitWebView* view = WEBKIT_WEB_VIEW(delegate->webView());
  if (waitFor(view, "window.__ready === true", 30).is_null()) {
    std::fprintf(stderr, "the page did not load\n");
    return 1;
  }

  // A photo for the originals to belong to, through the same bridge.
  const auto blobs = delegate->storageRoot().path() / "queue_blobs";
  qv::bench::randomFile(blobs / "b_prev.jpg", 1000, 1);
  qv::bench::randomFile(blobs / "b_slide.jpg", 1000, 2);
  const json request = {{"cmd", "uploadStage1"},
                        {"apiUrl", service.apiUrl()},
                        {"eventSlug", "bench"},
                        {"machineId", "M"},
                        {"previewFile", (blobs / "b_prev.jpg").string()},
                        {"slideFile", (blobs / "b_slide.jpg").string()},
                        {"facesJson", "[]"},
                        {"localFilename", "x.jpg"}};
  // The JSON text serves directly as a JavaScript object literal. The closing `true` makes the
  // script's value a plain boolean instead of the promise.
  evaluate(view, "post(" + request.dump() + ").then((r) => { window.__photo = r; }); true");
  const json photo = waitFor(view, "window.__photo", 30);
  if (photo.is_null() || photo.value("ok", false) != true) {
    std::fprintf(stderr, "no photo: %s\n", photo.dump().c_str());
    return 1;
  }

  const json setup = {{"apiUrl", service.apiUrl()}, {"photoId", photo["photo_id"]}, {"paths", paths}};
  // Only starts the run; the polling below then drives the main loop that the page's bridge calls
  // depend on.
  evaluate(view, "runBench(" + setup.dump() + "); true");
  // The poll repeats about every 50 ms through both phases, so its small load on the main thread
  // is in the idle figures as well as the busy ones.
  const json result = waitFor(view, "window.__result", 600);
  // The null test comes first because a timeout leaves no object to index. `ok` is true only if
  // every upload succeeded; one failure discards the whole run.
  if (result.is_null() || result["ok"] != true) {
    std::fprintf(stderr, "uploads failed: %s\n", result.dump().c_str());
    return 1;
  }
  // The seconds run from the first request posted to the last reply, so the slowest upload sets
  // them.
  std::printf("%d parallel uploads of %zu MB: %.2f s\n", uploads, megabytes, result["seconds"].get<double>());
  std::printf("round trip, main thread idle:   n=%d p50 %.2f ms p99 %.2f ms\n", result["idle"]["count"].get<int>(),
              result["idle"]["p50"].get<double>(), result["idle"]["p99"].get<double>());
  std::printf("round trip, during the uploads: n=%d p50 %.2f ms p99 %.2f ms max %.2f ms (target p99 < 50 ms)\n",
              result["busy"]["count"].get<int>(), result["busy"]["p50"].get<double>(),
              result["busy"]["p99"].get<double>(), result["busy"]["max"].get<double>());
  // Keyed by upload id, "u0" to "u7" by default. An upload that reported no progress has no entry
  // and prints no line. For 20 MB, 40 events would print as 2.0 per MB.
  for (const auto& [id, count] : result["events"].items()) {
    std::printf("progress events of %s: %d (%.1f per MB)\n", id.c_str(), count.get<int>(),
                count.get<int>() / static_cast<double>(megabytes));
  }
  // Stopped by hand, because _Exit runs no destructors, and before its working folder is deleted.
  service.stop();
  std::filesystem::remove_all(work);
  // The station has no teardown: work still running ends with the process (_Exit flushes nothing).
  std::fflush(stdout);
  std::_Exit(0);
}
