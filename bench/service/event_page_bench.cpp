// The guests' event page in the real browser engine (WebKitGTK, a plain web view in a phone-sized
// window, a fresh ephemeral context per load, so nothing comes from a cache): how soon the first
// screen of photos is visible after the page is asked for, for an event of 2,000 photos against one
// of 30 photos in the same run (alternating); then the web process's resident memory after the load
// and after scrolling through pages of older photos, for both events and for an event without photos.
//
// The events are written into the service's data folder as it stores photos; every preview is one
// of face-api's sample photos at the station's preview size (1600 px, JPEG 82), hard-linked.
//
//   xvfb-run -a build/bench/service/event_page_bench [--rounds=5] [--pages=10]

#include "bench_support.h"
#include "browser_page.h"
#include "support/upload_service_process.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kWidth = 412, kHeight = 915;

std::string previewOf(const fs::path& photo) {
  GError* error = nullptr;
  GdkPixbuf* scaled = gdk_pixbuf_new_from_file_at_scale(photo.c_str(), 1600, 1600, TRUE, &error);
  if (!scaled) throw std::runtime_error(error->message);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(scaled, &buffer, &size, "jpeg", nullptr, "quality", "82", nullptr);
  g_object_unref(scaled);
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

void writeEvent(const fs::path& data, const std::string& slug, int photos, const std::vector<fs::path>& previews) {
  for (int i = 1; i <= photos; ++i) {
    const fs::path dir = data / slug / std::to_string(i);
    fs::create_directories(dir);
    const fs::path& source = previews[i % previews.size()];
    fs::create_hard_link(source, dir / "preview.jpg");
    fs::create_hard_link(source, dir / "slide.jpg");
    std::ofstream(dir / "fields.json") << json({{"fields", {{"event_slug", slug}, {"faces_json", "[]"}}}}).dump();
  }
}

// The first-screen probe both event page benchmarks run at the start of the page.
std::string firstScreenProbe() {
  std::ifstream file(fs::path(QV_SOURCE_DIR) / "bench" / "service" / "event_page_first_screen.js");
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The newest WebKit web process among this program's descendants, and its resident memory in MB.
double webProcessRssMb() {
  pid_t newest = -1;
  double rss = 0;
  for (const auto& p : qv::bench::processTreeMemory(getpid())) {
    if (p.name.rfind("WebKitWebProces", 0) == 0 && p.pid > newest) {
      newest = p.pid;
      rss = double(p.rssKb) / 1024.0;
    }
  }
  return rss;
}

void pump(int ms) {
  const gint64 until = g_get_monotonic_time() + gint64(ms) * 1000;
  qv::testing::pumpMainLoopUntil([until] { return g_get_monotonic_time() >= until; }, ms + 1000);
}

struct Load {
  double firstScreenMs = -1;
  int tiles = 0;
};

Load firstScreen(const std::string& url) {
  qv::testing::BrowserPage page(kWidth, kHeight);
  page.addStartScript(firstScreenProbe());
  page.load(url);
  Load load;
  if (page.waitFor("window.__firstScreenMs !== undefined", 30000)) {
    load.firstScreenMs = page.eval("window.__firstScreenMs").get<double>();
    load.tiles = page.eval("window.__firstScreenTiles").get<int>();
  }
  return load;
}

struct Memory {
  double afterLoad = 0, afterScroll = 0;
  int tilesAfterScroll = 0;
};

Memory memoryWhileScrolling(const std::string& url, int pages) {
  qv::testing::BrowserPage page(kWidth, kHeight);
  page.addStartScript(firstScreenProbe());
  page.load(url);
  page.waitFor("window.__firstScreenMs !== undefined || document.querySelectorAll('#grid li').length === 0 && "
               "!document.getElementById('empty').hidden", 30000);
  pump(2000);
  Memory m;
  m.afterLoad = webProcessRssMb();
  const std::string count = "document.querySelectorAll('#grid li').length";
  for (int i = 0; i < pages; ++i) {
    const int before = page.eval(count).get<int>();
    page.eval("window.scrollTo(0, document.body.scrollHeight)");
    // The next page arrives, or the event has no more.
    page.waitFor(count + " > " + std::to_string(before), 3000);
    // The tiles now on screen show their images before the next scroll, as a guest would see them.
    page.waitFor("[...document.querySelectorAll('#grid img')].filter((i) => { const r = i.getBoundingClientRect();"
                 " return r.bottom > 0 && r.top < innerHeight; }).every((i) => i.complete)", 10000);
  }
  pump(2000);
  m.afterScroll = webProcessRssMb();
  m.tilesAfterScroll = page.eval(count).get<int>();
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  qv::bench::ensureSessionBus(argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run -a\n");
    return 1;
  }
  const int rounds = qv::bench::intArg(argc, argv, "rounds", 5);
  const int pages = qv::bench::intArg(argc, argv, "pages", 10);

  const fs::path work = qv::bench::makeTempDir("qv-event-page-bench-XXXXXX");
  const fs::path samples = fs::path(QV_SOURCE_DIR) / "web" / "node_modules" / "@vladmandic" / "face-api" / "demo";
  std::vector<fs::path> previews;
  for (int i = 1; i <= 6; ++i) {
    const fs::path preview = work / ("preview-" + std::to_string(i) + ".jpg");
    std::ofstream(preview, std::ios::binary) << previewOf(samples / ("sample" + std::to_string(i) + ".jpg"));
    previews.push_back(preview);
  }
  const fs::path data = work / "data";
  writeEvent(data, "kucuk", 30, previews);
  writeEvent(data, "buyuk", 2000, previews);
  std::printf("previews: 6 sample photos at 1600 px, %.0f KB on average\n",
              double(fs::file_size(previews[0]) + fs::file_size(previews[1]) + fs::file_size(previews[2])) / 3 / 1024);

  qv::test::UploadServiceProcess service(data);
  auto url = [&](const char* slug) { return service.apiUrl() + "?action=event_page&event_slug=" + slug; };

  std::vector<double> small, large;
  std::printf("\nfirst screen visible, ms after the page was asked for (phone window %dx%d)\n", kWidth, kHeight);
  for (int r = 0; r < rounds; ++r) {
    // The order alternates round by round.
    const bool largeFirst = r % 2 == 1;
    for (int k = 0; k < 2; ++k) {
      const bool isLarge = (k == 0) == largeFirst;
      const Load load = firstScreen(url(isLarge ? "buyuk" : "kucuk"));
      std::printf("  round %d  %-12s %7.0f ms  (%d tiles on screen)\n", r + 1, isLarge ? "2,000 photos" : "30 photos",
                  load.firstScreenMs, load.tiles);
      (isLarge ? large : small).push_back(load.firstScreenMs);
    }
  }
  const auto s = qv::bench::summarize(small), l = qv::bench::summarize(large);
  std::printf("30 photos:    %s\n2,000 photos: %s\nratio of medians 2,000/30: %.2fx   target: 2,000 photos <= 1000 ms\n",
              qv::bench::describe(s, 0).c_str(), qv::bench::describe(l, 0).c_str(), l.median / s.median);

  std::printf("\nweb process resident memory, MB (after load, and after %d scrolls to the bottom)\n", pages);
  const Memory me = memoryWhileScrolling(url("bos"), pages);
  const Memory ms = memoryWhileScrolling(url("kucuk"), pages);
  const Memory ml = memoryWhileScrolling(url("buyuk"), pages);
  std::printf("  no photos:    %6.0f after load, %6.0f after scrolling (the engine and the page alone)\n",
              me.afterLoad, me.afterScroll);
  std::printf("  30 photos:    %6.0f after load, %6.0f after scrolling (%d tiles)\n", ms.afterLoad, ms.afterScroll,
              ms.tilesAfterScroll);
  std::printf("  2,000 photos: %6.0f after load, %6.0f after scrolling (%d tiles)\n", ml.afterLoad, ml.afterScroll,
              ml.tilesAfterScroll);
  std::printf("  ratios 2,000/30: after load %.2fx, after scrolling %.2fx\n", ml.afterLoad / ms.afterLoad,
              ml.afterScroll / ms.afterScroll);
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return 0;
}
