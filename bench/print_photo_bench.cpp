// A silent print of a 24-megapixel JPEG, from the request text to the reply, against gdk-pixbuf
// decoding the same file once. The request goes through the real dispatcher (JSON, strict base64,
// the photo decoded once, GTK's print operation); only the page's message passing is left out.
// Needs a display: run under xvfb-run. Each round runs the three side by side (decode, print to
// GTK's print-to-file printer, print to the CUPS PDF queue when there is one); medians and the
// ratios of medians come at the end. Options: --rounds=N (default 7).

#include "bridge/dispatcher.h"
#include "print/print_photo_gtk.h"
#include "print/printers_cups.h"

#include "bench_support.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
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

double decodeOnceMs() {
  const gint64 start = qv::bench::nowUs();
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(fixture().photo.c_str(), nullptr);
  const gint64 end = qv::bench::nowUs();
  if (!pixbuf) throw std::runtime_error("gdk-pixbuf could not decode the photo");
  g_object_unref(pixbuf);
  return double(end - start) / 1000.0;
}

// The silent print from request text to reply; the print operation runs to its end inside.
double silentPrintMs(qv::bridge::Dispatcher& dispatcher, CapturingChannel& channel, const std::string& request) {
  channel.scripts.clear();
  const gint64 start = qv::bench::nowUs();
  dispatcher.dispatchText(request);
  const gint64 end = qv::bench::nowUs();
  if (channel.scripts.size() != 1 || channel.scripts[0].find("\"ok\":true") == std::string::npos) {
    throw std::runtime_error("the print job failed");
  }
  return double(end - start) / 1000.0;
}

// Points the shared settings at GTK's print-to-file printer or at the CUPS queue.
void useFilePrinter() {
  GtkPrintSettings* shared = qv::print::sharedPrintSetup().settings;
  gtk_print_settings_set_printer(shared, "Print to File");
  gchar* uri = g_filename_to_uri((fixture().folder / "printed.pdf").c_str(), nullptr, nullptr);
  gtk_print_settings_set(shared, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  gtk_print_settings_set(shared, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
}

void useCupsQueue() {
  GtkPrintSettings* shared = qv::print::sharedPrintSetup().settings;
  gtk_print_settings_set_printer(shared, kCupsQueue);
  gtk_print_settings_unset(shared, GTK_PRINT_SETTINGS_OUTPUT_URI);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  const int rounds = qv::bench::intArg(argc, argv, "rounds", 7);
  std::printf("photo: %dx%d JPEG, %.1f MB\n", kWidth, kHeight, double(fixture().bytes.size()) / 1e6);

  auto channel = std::make_shared<CapturingChannel>();
  qv::bridge::Dispatcher dispatcher(channel);
  qv::bridge::Services services;
  services.printers = [] { return qv::print::listCupsPrinters(); };
  qv::print::registerPrintCommand(dispatcher, services, [] { return static_cast<GtkWindow*>(nullptr); });
  const auto queues = qv::print::listCupsPrinters().names;
  const bool haveCups = std::find(queues.begin(), queues.end(), kCupsQueue) != queues.end();
  if (!haveCups) std::printf("no CUPS queue %s (tests/support/start-cups): only print-to-file\n", kCupsQueue);
  const std::string toFile = requestText(json::object());
  const std::string toCups = requestText({{"printerName", kCupsQueue}});

  std::vector<double> decode, file, cups;
  try {
    for (int round = 0; round < rounds; ++round) {
      decode.push_back(decodeOnceMs());
      useFilePrinter();
      file.push_back(silentPrintMs(dispatcher, *channel, toFile));
      std::printf("round %d: decode %.0f ms, print to file %.0f ms", round + 1, decode.back(), file.back());
      if (haveCups) {
        useCupsQueue();
        cups.push_back(silentPrintMs(dispatcher, *channel, toCups));
        std::printf(", print to %s %.0f ms", kCupsQueue, cups.back());
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }

  const auto d = qv::bench::summarize(decode);
  const auto f = qv::bench::summarize(file);
  std::printf("decode once (gdk-pixbuf, from the file): %s ms\n", qv::bench::describe(d, 0).c_str());
  std::printf("silent print to file, request to reply:  %s ms\n", qv::bench::describe(f, 0).c_str());
  std::printf("ratio print to file / decode once: %.2fx\n", f.median / d.median);
  if (haveCups) {
    const auto c = qv::bench::summarize(cups);
    std::printf("silent print to %s, request to reply: %s ms\n", kCupsQueue, qv::bench::describe(c, 0).c_str());
    std::printf("ratio print to %s / decode once: %.2fx\n", kCupsQueue, c.median / d.median);
  }
  std::error_code ignored;
  fs::remove_all(fixture().folder, ignored);
  return 0;
}
