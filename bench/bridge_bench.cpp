// Bridge round trips per second from the page: a trivial request through the station's real
// bridge (an unknown command, answered by the dispatcher at once) against a raw echo handler in
// the same engine and page (a script message handler that evaluates the same reply script
// straight away). "refreshPrinters" (it asks CUPS) is reported beside them.
//
//   xvfb-run -a build/bench/bridge_bench [--rounds=30] [--n=100]

#include "in_page_station.h"

#include <cstdio>
#include <vector>

namespace {

using namespace qv::bench;

constexpr const char* kUnknown = "benchNoSuchCommand";

double perSecond(const nlohmann::json& result, int n) { return n / (result.at("ms").get<double>() / 1000.0); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = intArg(argc, argv, "rounds", 30);
  const int n = intArg(argc, argv, "n", 100);
  const int printerN = intArg(argc, argv, "printer-n", 30);
  gtk_init(&argc, &argv);
  InPageStation station;
  // The raw handler sends exactly the payload the dispatcher sends for an unknown command.
  station.setEchoPayload(kUnknown, R"({"ok":false,"error":"Bilinmeyen komut: benchNoSuchCommand"})");
  const bool queued = intArg(argc, argv, "queued", 1) != 0;

  const auto check = station.roundTrips("qvNative", kUnknown, 1);
  std::printf("bridge: %d sequential round trips per batch, %d rounds; unknown-command reply: %s\n", n, rounds,
              check.dump().c_str());
  // Warm-up: the page's code is compiled and both paths have run before anything is counted.
  station.roundTrips("qvNative", kUnknown, n);
  station.roundTrips("qvEcho", kUnknown, n);

  std::vector<double> bridge, raw, rawQueued, printers, ratios, queuedRatios;
  for (int round = 0; round < rounds; ++round) {
    // Rotate the order every round, so a change in the machine's load hits every path alike.
    double b = 0, r = 0, q = 0;
    for (int k = 0; k < 3; ++k) {
      switch ((round + k) % 3) {
        case 0:
          b = perSecond(station.roundTrips("qvNative", kUnknown, n), n);
          break;
        case 1:
          r = perSecond(station.roundTrips("qvEcho", kUnknown, n), n);
          break;
        default:
          if (queued) q = perSecond(station.roundTrips("qvEchoQueued", kUnknown, n), n);
      }
    }
    const double p =
        round % 3 == 0 ? perSecond(station.roundTrips("qvNative", "refreshPrinters", printerN), printerN) : 0;
    bridge.push_back(b);
    raw.push_back(r);
    rawQueued.push_back(q);
    queuedRatios.push_back(q / r);
    if (p > 0) printers.push_back(p);
    ratios.push_back(b / r);
    std::printf("  round %2d: bridge %7.0f/s  raw echo %7.0f/s  ratio %.3f  raw echo via main queue %7.0f/s", round, b,
                r, b / r, q);
    if (p > 0) std::printf("  refreshPrinters %6.0f/s", p);
    std::printf("\n");
    std::fflush(stdout);
  }
  const Summary bs = summarize(bridge), rs = summarize(raw), ps = summarize(printers), qs = summarize(ratios);
  std::printf("bridge, unknown command, round trips/s: %s\n", describe(bs, 0).c_str());
  std::printf("raw echo in the same page, round trips/s: %s\n", describe(rs, 0).c_str());
  std::printf("bridge, refreshPrinters, round trips/s: %s\n", describe(ps, 0).c_str());
  if (queued) {
    const Summary qq = summarize(rawQueued);
    std::printf("raw echo answered from the station's main-thread queue, round trips/s: %s\n", describe(qq, 0).c_str());
    std::printf("per-round ratio queued raw echo/raw: %s\n", describe(summarize(queuedRatios), 3).c_str());
  }
  std::printf("ratio of medians bridge/raw: %.3f\n", bs.median / rs.median);
  std::printf("per-round ratio bridge/raw: %s\n", describe(qs, 3).c_str());
  std::printf("refreshPrinters/raw: %.3f\n", ps.median / rs.median);
  std::printf("target >= 0.8: %s\n", bs.median / rs.median >= 0.8 ? "met" : "MISSED");
  return 0;
}
