// Start-up: from process start to the page's first bridge reply, for the station's real launch
// sequence with its real page against a minimal WebKitGTK program loading the same page from a
// file: URL. Every sample is a fresh process with a fresh HOME; the two kinds alternate.
//
//   xvfb-run -a build/bench/startup_bench [--samples=20]

#include "page_child.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace qv::bench;

// One start-up in milliseconds, or a negative value when no reply came.
double sampleOnce(bool station) {
  const auto home = makeTempDir("qv-bench-start-XXXXXX");
  gint64 started = 0;
  double ms = -1;
  {
    Child child({station ? "--child=station" : "--child=minimal", "--home=" + home.string()}, &started);
    if (auto at = child.expect("reply ", 60000)) ms = double(std::stoll(*at) - started) / 1000.0;
    child.finish();
  }
  reapLeftovers();
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string child = stringArg(argc, argv, "child");
  if (!child.empty()) {
    PageChildOptions options;
    options.station = child == "station";
    return runPageChild(argc, argv, stringArg(argc, argv, "home"), options);
  }

  const int samples = intArg(argc, argv, "samples", 20);
  ensureSessionBus(argc, argv);
  becomeSubreaper();
  std::printf("start-up: process start -> first bridge reply handled by the real page (web/app.html)\n");
  // One of each first, unmeasured: the files and libraries reach the page cache.
  sampleOnce(true);
  sampleOnce(false);

  std::vector<double> station, minimal, pairRatios;
  for (int round = 0; round < samples; ++round) {
    // Alternate who goes first, so a drift in the machine's load hits both alike.
    const bool stationFirst = round % 2 == 0;
    const double first = sampleOnce(stationFirst);
    const double second = sampleOnce(!stationFirst);
    const double s = stationFirst ? first : second;
    const double m = stationFirst ? second : first;
    if (s < 0 || m < 0) {
      std::fprintf(stderr, "round %d: a program gave no reply\n", round);
      continue;
    }
    station.push_back(s);
    minimal.push_back(m);
    pairRatios.push_back(s / m);
    std::printf("  round %2d: station %7.1f ms  minimal %7.1f ms  ratio %.3f\n", round, s, m, s / m);
    std::fflush(stdout);
  }
  if (station.empty()) return 1;
  const Summary st = summarize(station), mi = summarize(minimal), pr = summarize(pairRatios);
  std::printf("station  (AppDelegate::launch, qvapp://local/app.html) ms: %s\n", describe(st).c_str());
  std::printf("minimal  (WebKitWebView, file:// app.html, echo handler) ms: %s\n", describe(mi).c_str());
  std::printf("ratio of medians station/minimal: %.3f\n", st.median / mi.median);
  std::printf("per-round ratio: %s\n", describe(pr, 3).c_str());
  std::printf("target <= 1.15: %s\n", st.median / mi.median <= 1.15 ? "met" : "MISSED");
  return 0;
}
