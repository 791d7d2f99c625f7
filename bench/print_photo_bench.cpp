// A silent print of a 24-megapixel JPEG, from the request text to the reply, against gdk-pixbuf
// decoding the same file once. The request goes through the real dispatcher (JSON, strict base64,
// the photo decoded once, GTK's print operation); only the page's message passing is left out.
// Needs a display: run under xvfb-run. Prints the ratios at the end.

#include "bridge/dispatcher.h"
#include "print/print_photo_gtk.h"
#include "print/printers_cups.h"

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr const char* kCupsQueue = "QV_PDF";

struct Fixture {
  fs::path folder;
  fs::path photo;     // the JPEG on disk
  std::string bytes;  // the same JPEG in memory
};

// A photo-like JPEG: smooth gradients with grain, so that decoding does real work.
const Fixture& fixture() {
  static Fixture f = [] {
    Fixture made;
    gchar* dir = g_dir_make_tmp("qv-print-bench-XXXXXX", nullptr);
    made.folder = dir;
    g_free(dir);
    made.photo = made.folder / "photo.jpg";
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kWidth, kHeight);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    std::minstd_rand noise(7);
    for (int y = 0; y < kHeight; ++y) {
      guchar* row = pixels + y * stride;
      for (int x = 0; x < kWidth; ++x) {
        const int grain = int(noise() % 24) - 12;
        row[3 * x + 0] = guchar(std::clamp(x * 255 / kWidth + grain, 0, 255));
        row[3 * x + 1] = guchar(std::clamp(y * 255 / kHeight + grain, 0, 255));
        row[3 * x + 2] = guchar(std::clamp(((x + y) / 16) % 256 + grain, 0, 255));
      }
    }
    gdk_pixbuf_save(pixbuf, made.photo.c_str(), "jpeg", nullptr, "quality", "90", nullptr);
    g_object_unref(pixbuf);
    gchar* contents = nullptr;
    gsize length = 0;
    g_file_get_contents(made.photo.c_str(), &contents, &length, nullptr);
    made.bytes.assign(contents, length);
    g_free(contents);
    return made;
  }();
  return f;
}

std::string requestText(const json& extra) {
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(fixture().bytes.data()), fixture().bytes.size());
  json request = {{"reqId", "bench"}, {"cmd", "printPhoto"}, {"imageB64", b64}, {"silent", true}};
  g_free(b64);
  request.update(extra);
  return request.dump();
}

class CapturingChannel final : public qv::bridge::ScriptChannel {
 public:
  void post(std::string script) override {
    std::lock_guard<std::mutex> guard(lock);
    scripts.push_back(std::move(script));
  }
  std::mutex lock;
  std::vector<std::string> scripts;
};

void BM_DecodeOnce(benchmark::State& state) {
  const fs::path& photo = fixture().photo;
  for (auto _ : state) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(photo.c_str(), nullptr);
    if (!pixbuf) state.SkipWithError("gdk-pixbuf could not decode the photo");
    benchmark::DoNotOptimize(pixbuf);
    if (pixbuf) g_object_unref(pixbuf);
  }
}

void runSilentPrint(benchmark::State& state, const std::string& request) {
  auto channel = std::make_shared<CapturingChannel>();
  qv::bridge::Dispatcher dispatcher(channel);
  qv::bridge::Services services;
  services.printers = [] { return qv::print::listCupsPrinters(); };
  qv::print::registerPrintCommand(dispatcher, services, [] { return static_cast<GtkWindow*>(nullptr); });
  for (auto _ : state) {
    channel->scripts.clear();
    dispatcher.dispatchText(request);  // the print operation runs to its end inside
    if (channel->scripts.size() != 1 || channel->scripts[0].find("\"ok\":true") == std::string::npos) {
      state.SkipWithError("the print job failed");
      break;
    }
  }
}

// GTK's print-to-file printer, writing the PDF into the fixture's folder.
void BM_SilentPrintToFile(benchmark::State& state) {
  GtkPrintSettings* shared = qv::print::sharedPrintSetup().settings;
  gtk_print_settings_set_printer(shared, "Print to File");
  gchar* uri = g_filename_to_uri((fixture().folder / "printed.pdf").c_str(), nullptr, nullptr);
  gtk_print_settings_set(shared, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  gtk_print_settings_set(shared, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  runSilentPrint(state, requestText(json::object()));
}

// The CUPS PDF queue of tests/support/start-cups: the reply comes once CUPS has the job.
void BM_SilentPrintToCupsQueue(benchmark::State& state) {
  const auto queues = qv::print::listCupsPrinters().names;
  if (std::find(queues.begin(), queues.end(), kCupsQueue) == queues.end()) {
    state.SkipWithError("no CUPS queue QV_PDF (run tests/support/start-cups)");
    for (auto _ : state) {
    }
    return;
  }
  GtkPrintSettings* shared = qv::print::sharedPrintSetup().settings;
  gtk_print_settings_set_printer(shared, kCupsQueue);
  gtk_print_settings_unset(shared, GTK_PRINT_SETTINGS_OUTPUT_URI);
  runSilentPrint(state, requestText({{"printerName", kCupsQueue}}));
}

BENCHMARK(BM_DecodeOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SilentPrintToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SilentPrintToCupsQueue)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Keeps each benchmark's time per iteration so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (!run.error_occurred && run.run_type == Run::RT_Iteration)
        times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  std::fprintf(stderr, "photo: %dx%d JPEG, %.1f MB\n", kWidth, kHeight, fixture().bytes.size() / 1e6);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto decode = reporter.times.find("BM_DecodeOnce/iterations:5/real_time");
  for (const char* name : {"BM_SilentPrintToFile", "BM_SilentPrintToCupsQueue"}) {
    const auto found = reporter.times.find(std::string(name) + "/iterations:5/real_time");
    if (decode != reporter.times.end() && found != reporter.times.end()) {
      std::printf("%s / decode once: %.2fx\n", name, found->second / decode->second);
    }
  }
  std::error_code ignored;
  fs::remove_all(fixture().folder, ignored);
  benchmark::Shutdown();
  return 0;
}
