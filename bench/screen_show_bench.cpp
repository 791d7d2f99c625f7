// The venue screen on the real station (in this process, with its real page and the show's real
// window and page) on an X server with the station's monitor and a 1920x1080 one beside it
// (tests/support/fake_monitors.c), the reference service on loopback. Three measurements:
//
// 1. A night compressed: the show fed --slides (2,000) slides at a pace of 0.2 s (each photo still
//    fades for 1 s), --shown (2,000) photos put on the wall. Resident memory of the station's process
//    and of each of its web processes after the first 100 photos and at the end (target: within
//    +10 %); the show page's frame times during the cross-fades (requestAnimationFrame deltas,
//    target p95 <= 20 ms); the whole tree's memory with the show open against the same station
//    before it was opened (target: at most 150 MB more).
// 2. Published -> on the wall: --photos (20) photos published one by one while the show runs (pace
//    7 s), from the page's upload reply to the show putting the photo on the wall (target p95 <=
//    1 s), against the same slide loaded and decoded alone in the show's page (the baseline).
//
// Usage: build/bench/screen_show_bench [--slides=2000] [--shown=2000] [--photos=20]
// (it starts its own Xvfb through tests/support/with-display; no display needed)

#include "bench_support.h"
#include "support/screen_station.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <map>

namespace {

using qv::bench::describe;
using qv::bench::summarize;
using qv::testing::json;
using qv::testing::ScreenShowStation;
namespace fs = std::filesystem;

// Starts again under Xvfb with the two monitors, the monitor list stood in for as in the gui tests.
void runOnTwoMonitors(int argc, char** argv) {
  if (std::getenv("QV_TEST_HEADS_FILE")) return;
  const fs::path heads = qv::testing::makeTempDir("qv-screen-bench-XXXXXX") / "heads";
  std::ofstream(heads) << "LEFT 1600x1000+0+0\nRIGHT 1920x1080+1600+0\n";
  const std::string library = (qv::testing::binaryDir() / "tests" / "libqv_fake_monitors.so").string();
  setenv("QV_XVFB_SCREEN", "3520x1080x24", 1);
  std::vector<std::string> args = {(qv::testing::sourceDir() / "tests" / "support" / "with-display").string(), "env",
                                   "QV_TEST_HEADS_FILE=" + heads.string(), "LD_PRELOAD=" + library,
                                   qv::bench::selfExe()};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  execv(raw[0], raw.data());
  perror("with-display");
  std::exit(1);
}

struct Memory {
  long stationKb = 0;
  std::map<pid_t, long> webKb;          // each web process
  std::map<std::string, long> otherKb;  // the other processes of the tree, by name
  long treeKb = 0;
  long treePssKb = 0;  // shared pages counted once
};

Memory memoryNow() {
  Memory m;
  for (const auto& p : qv::bench::processTreeMemory(getpid())) {
    if (p.name.find("upload-service") != std::string::npos) continue;
    if (p.pid == getpid())
      m.stationKb = p.rssKb;
    else if (p.name.find("WebKitWebProces") != std::string::npos)
      m.webKb[p.pid] = p.rssKb;
    else
      m.otherKb[p.name] += p.rssKb;
    m.treeKb += p.rssKb;
    m.treePssKb += p.pssKb;
  }
  return m;
}

std::string mb(long kb) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", kb / 1024.0);
  return text;
}

void printMemory(const char* when, const Memory& m) {
  std::printf("  %-28s station %s", when, mb(m.stationKb).c_str());
  for (const auto& [pid, kb] : m.webKb) std::printf(", web %d %s", pid, mb(kb).c_str());
  for (const auto& [name, kb] : m.otherKb) std::printf(", %s %s", name.c_str(), mb(kb).c_str());
  std::printf(", tree %s (PSS %s)\n", mb(m.treeKb).c_str(), mb(m.treePssKb).c_str());
}

// Slides for the night: a few distinct patterned 2560x1707 JPEGs, each under many ids (every id is
// its own file and address: the show loads and decodes each one anew).
void seedSlides(ScreenShowStation& s, int count) {
  const fs::path folder = s.slideFolder();
  fs::create_directories(folder);
  std::vector<fs::path> distinct;
  for (int i = 0; i < 24; ++i) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2560, 1707);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < 1707; ++y) {
      for (int x = 0; x < 2560; ++x) {
        guchar* p = pixels + y * stride + x * 3;
        p[0] = static_cast<guchar>((x * (i + 3) / 7 + y / 3) % 256);
        p[1] = static_cast<guchar>((y * (i + 5) / 9 + x / 5) % 256);
        p[2] = static_cast<guchar>((x ^ y) * (i + 1) % 256);
      }
    }
    const fs::path file = folder / ("seed" + std::to_string(i) + ".jpg");
    gdk_pixbuf_save(pixbuf, file.c_str(), "jpeg", nullptr, "quality", "86", nullptr);
    g_object_unref(pixbuf);
    distinct.push_back(file);
  }
  std::ofstream journal(s.h().storageRoot() / "screen_show.journal");
  const long long base = g_get_real_time() / 1000 - count * 1000LL;
  for (int i = 0; i < count; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "night%04d", i);
    fs::create_hard_link(distinct[i % distinct.size()], folder / (std::string(id) + ".jpg"));
    const long long at = base + i * 1000LL;
    journal << json{{"k", id},
                    {"v",
                     {{"name", std::string(id) + ".jpg"}, {"path", ""}, {"at", at}, {"approved", true}, {"v", at}}}}
                   .dump()
            << "\n";
  }
  for (const auto& file : distinct) fs::remove(file);
}

// The show page's frame times since the last call (and forgets them there).
std::vector<double> takeFrames(ScreenShowStation& s) {
  const json frames = s.show("(() => { const f = window.__qvScreenStats.frameMs.splice(0); return f; })()");
  std::vector<double> out;
  if (frames.is_array())
    for (const auto& f : frames) out.push_back(f.get<double>());
  return out;
}

std::size_t shownCount(ScreenShowStation& s) {
  const json n = s.show("window.__qvScreenStats.shown.length");
  return n.is_number() ? n.get<std::size_t>() : 0;
}

void night(ScreenShowStation& s, int slides, int shown) {
  std::printf("\n== a night compressed: %d slides, pace 0.2 s, %d photos on the wall ==\n", slides, shown);
  s.h().pumpFor(5000);
  const Memory closed = memoryNow();
  printMemory("station, show closed", closed);
  s.clickScreenButton();
  std::vector<double> frames;
  const gint64 start = g_get_monotonic_time();
  s.h().pumpUntil([&] { return shownCount(s) >= 100; }, 600000);
  takeFrames(s);  // the first photos' frames count with the start-up
  const Memory after100 = memoryNow();
  printMemory("after 100 photos", after100);
  Memory peak = after100;
  while (shownCount(s) < static_cast<std::size_t>(shown)) {
    s.h().pumpFor(5000);
    const auto more = takeFrames(s);
    frames.insert(frames.end(), more.begin(), more.end());
    const Memory now = memoryNow();
    if (now.treeKb > peak.treeKb) peak = now;
    if ((g_get_monotonic_time() - start) / 1000000 > 4 * 3600) break;
  }
  const Memory end = memoryNow();
  printMemory("at the end", end);
  printMemory("highest tree", peak);
  const double minutes = (g_get_monotonic_time() - start) / 60e6;
  std::printf("  %zu photos shown in %.1f min; failed %s\n", shownCount(s), minutes,
              s.show("window.__qvScreenStats.failed.length").dump().c_str());
  std::printf("  station RSS end / after 100: %.3fx\n", double(end.stationKb) / after100.stationKb);
  for (const auto& [pid, kb] : end.webKb) {
    const auto before = after100.webKb.find(pid);
    if (before != after100.webKb.end())
      std::printf("  web %d RSS end / after 100: %.3fx\n", pid, double(kb) / before->second);
  }
  std::printf("  tree with the show open - without: RSS %s (%.2fx), PSS %s (%.2fx)\n",
              mb(after100.treeKb - closed.treeKb).c_str(), double(after100.treeKb) / closed.treeKb,
              mb(after100.treePssKb - closed.treePssKb).c_str(), double(after100.treePssKb) / closed.treePssKb);
  std::printf("  cross-fade frame time (ms): %s\n", describe(summarize(frames)).c_str());
  std::vector<double> sorted = frames;
  std::sort(sorted.begin(), sorted.end());
  std::printf("  frame p95 %.1f ms, p99 %.1f ms, frames > 20 ms: %.1f %%\n", qv::bench::quantile(sorted, 0.95),
              qv::bench::quantile(sorted, 0.99), 100.0 * std::count_if(sorted.begin(), sorted.end(), [](double f) {
                                                   return f > 20;
                                                 }) / std::max<std::size_t>(1, sorted.size()));
}

void latency(ScreenShowStation& s, int photos) {
  std::printf("\n== published -> on the wall: %d photos, pace 7 s ==\n", photos);
  s.h().callAsync(
      "await window.__qvStation.saveSettings({...window.__qvStation.settings(), screenPaceSeconds: 7, screenRecent: "
      "200});"
      "window.__uploadedAt = {}; window.__qvStation.on((kind, d) => {"
      " if (kind === 'item' && d.state === 'uploaded' && !window.__uploadedAt[d.qid]) window.__uploadedAt[d.qid] = "
      "Date.now(); });"
      "return true;");
  std::vector<double> wall, decode;
  for (int i = 0; i < photos; ++i) {
    const guint32 colour = 0x203040ff + static_cast<guint32>(i) * 0x05070900u;
    const std::string qid = s.addPhoto("p" + std::to_string(i) + ".jpg", colour, 4000, 2667);
    if (!s.waitShown(qid, 0, 60000)) {
      std::printf("  %s never shown\n", qid.c_str());
      continue;
    }
    const json at = s.show("window.__qvScreenStats.shown.filter((x) => x.id === " + json(qid).dump() + ")[0].at");
    const json up = s.h().evalJs("window.__uploadedAt[" + json(qid).dump() + "] ?? null");
    if (!at.is_number() || !up.is_number()) continue;
    wall.push_back(at.get<double>() - up.get<double>());
    // Baseline: the same slide loaded and decoded alone in the show's page.
    const auto outcome = qv::testing::runAsyncFunction(
        ScreenShowStation::showView(),
        "const i = new Image(); const t = performance.now(); i.src = 'qvapp://local/__localfile?path=' + "
        "encodeURIComponent(" +
            json((s.slideFolder() / (qid + ".jpg")).string()).dump() + ") + '&alone=" + std::to_string(i) +
            "'; await i.decode(); return performance.now() - t;",
        10000);
    if (outcome.done && outcome.value.is_number()) decode.push_back(outcome.value.get<double>());
    s.h().pumpFor(1500);
  }
  const auto w = summarize(wall), d = summarize(decode);
  std::vector<double> ws = wall, ds = decode;
  std::sort(ws.begin(), ws.end());
  std::sort(ds.begin(), ds.end());
  std::printf("  upload reply -> on the wall (ms): %s\n", describe(w).c_str());
  std::printf("  the slide decoded alone (ms):      %s\n", describe(d).c_str());
  std::printf("  p95 on the wall %.0f ms, p95 decode alone %.0f ms, ratio of medians %.2fx\n",
              qv::bench::quantile(ws, 0.95), qv::bench::quantile(ds, 0.95), d.median > 0 ? w.median / d.median : 0);
}

}  // namespace

int main(int argc, char** argv) {
  runOnTwoMonitors(argc, argv);
  if (!gtk_init_check(&argc, &argv)) return 1;
  const int slides = qv::bench::intArg(argc, argv, "slides", 2000);
  const int shown = qv::bench::intArg(argc, argv, "shown", 2000);
  const int photos = qv::bench::intArg(argc, argv, "photos", 20);
  std::printf("screen_show_bench: the machine is shared; compare ratios (load %s)\n",
              [] {
                std::ifstream in("/proc/loadavg");
                std::string l;
                std::getline(in, l);
                return l;
              }()
                  .c_str());
  ScreenShowStation s(json{{"screenPaceSeconds", 0.2}, {"screenRecent", 5000}});
  seedSlides(s, slides);
  s.startPage();
  night(s, slides, shown);
  latency(s, photos);
  return 0;
}
