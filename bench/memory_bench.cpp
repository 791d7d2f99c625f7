// Resident memory of the station with its real page loaded (the UI process and every process
// below it: WebKit's web and network processes and their sandbox helpers), against the minimal
// WebKitGTK program with the same page. Each sample is a fresh process tree, measured from /proc
// a few seconds after the page's first bridge reply; the two kinds alternate.
//
//   xvfb-run -a build/bench/memory_bench [--samples=8] [--settle-ms=3000]

#include "page_child.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace qv::bench;

// One measurement of one program's whole process tree. Both figures stay at -1 when the child
// never reports ready, which is how main recognises a failed sample.
struct TreeSample {
  double rssMb = -1;
  double pssMb = -1;
  std::string detail;
};

// Starts one child in a fresh home, waits for its settled state, adds up its process tree and ends
// it. The home is removed last, after the child is finished and leftovers are reaped, because the
// child runs with it as HOME.
TreeSample sampleOnce(bool station, int settleMs) {
  const auto home = makeTempDir("qv-bench-mem-XXXXXX");
  TreeSample sample;
  {
    Child child({station ? "--child=station" : "--child=minimal", "--home=" + home.string(),
                 "--settle-ms=" + std::to_string(settleMs)},
                nullptr);
    // The child prints "ready" only after holding for settleMs past the first reply, so that time
    // is added to the 60 s allowed for loading: the default 3000 gives 63000.
    if (child.expect("ready", 60000 + settleMs)) {
      long rss = 0, pss = 0;
      for (const auto& process : processTreeMemory(child.pid())) {
        // Summed RSS counts a page shared by several processes once for each of them, while PSS
        // splits it between them, so the PSS total is nearer to what the tree really occupies.
        rss += process.rssKb;
        pss += process.pssKb;
        char part[120];
        std::snprintf(part, sizeof part, " %s:%ld/%ld", process.name.c_str(), process.rssKb / 1024,
                      process.pssKb / 1024);
        sample.detail += part;
      }
      sample.rssMb = double(rss) / 1024.0;
      sample.pssMb = double(pss) / 1024.0;
    }
    child.finish();
  }
  reapLeftovers();
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return sample;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string child = stringArg(argc, argv, "child");
  const int settleMs = intArg(argc, argv, "settle-ms", 3000);
  // The benchmark runs its own binary again for each sample, and this branch turns that copy into
  // the page program. It has to return before the sampling code below, or a child would start
  // children of its own.
  if (!child.empty()) {
    PageChildOptions options;
    options.station = child == "station";
    // The child must outlive the first reply to be measured; it then runs until its stdin closes.
    options.quitOnReply = false;
    options.holdMs = settleMs;
    return runPageChild(argc, argv, stringArg(argc, argv, "home"), options);
  }

  const int samples = intArg(argc, argv, "samples", 8);
  ensureSessionBus(argc, argv);
  becomeSubreaper();
  std::printf("memory: process tree (UI + WebKit processes) %d ms after the page's first bridge reply\n", settleMs);
  std::vector<double> stRss, stPss, miRss, miPss, rssRatios, pssRatios;
  for (int round = 0; round < samples; ++round) {
    const bool stationFirst = round % 2 == 0;
    const TreeSample first = sampleOnce(stationFirst, settleMs);
    const TreeSample second = sampleOnce(!stationFirst, settleMs);
    const TreeSample& s = stationFirst ? first : second;
    const TreeSample& m = stationFirst ? second : first;
    // RSS and PSS are set together, so testing one is enough. Dropping the whole round keeps the
    // six vectors paired and of equal length.
    if (s.rssMb < 0 || m.rssMb < 0) {
      std::fprintf(stderr, "round %d: a program did not get ready\n", round);
      continue;
    }
    stRss.push_back(s.rssMb);
    stPss.push_back(s.pssMb);
    miRss.push_back(m.rssMb);
    miPss.push_back(m.pssMb);
    rssRatios.push_back(s.rssMb / m.rssMb);
    pssRatios.push_back(s.pssMb / m.pssMb);
    std::printf("  round %d: station RSS %.1f PSS %.1f MB | minimal RSS %.1f PSS %.1f MB\n", round, s.rssMb, s.pssMb,
                m.rssMb, m.pssMb);
    std::printf("    station (name:RSS/PSS MB)%s\n    minimal%s\n", s.detail.c_str(), m.detail.c_str());
    std::fflush(stdout);
  }
  // With no complete round there is nothing to take a median of. A missed target, by contrast,
  // still exits with 0.
  if (stRss.empty()) return 1;
  std::printf("station RSS MB: %s\n", describe(summarize(stRss)).c_str());
  std::printf("minimal RSS MB: %s\n", describe(summarize(miRss)).c_str());
  std::printf("station PSS MB: %s\n", describe(summarize(stPss)).c_str());
  std::printf("minimal PSS MB: %s\n", describe(summarize(miPss)).c_str());
  // The verdict uses medians taken separately for each side, which can differ from the per-round
  // figure: station 300, 330, 360 against minimal 300, 280, 320 gives 330/300 = 1.1, while the
  // median of the round ratios is 1.125.
  const double rssRatio = summarize(stRss).median / summarize(miRss).median;
  const double pssRatio = summarize(stPss).median / summarize(miPss).median;
  std::printf("ratio of medians station/minimal: RSS %.3f, PSS %.3f\n", rssRatio, pssRatio);
  std::printf("per-round ratio RSS: %s\n", describe(summarize(rssRatios), 3).c_str());
  std::printf("per-round ratio PSS: %s\n", describe(summarize(pssRatios), 3).c_str());
  std::printf("target <= 1.1: %s (RSS), %s (PSS)\n", rssRatio <= 1.1 ? "met" : "MISSED",
              pssRatio <= 1.1 ? "met" : "MISSED");
  return 0;
}
