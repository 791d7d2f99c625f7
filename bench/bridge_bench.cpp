// Bridge round trips per second from the page: a trivial request through the station's real
// bridge (an unknown command, answered by the dispatcher at once) against a raw echo handler in
// the same engine and page (a script message handler that evaluates the same reply script
// straight away). "refreshPrinters" (it asks CUPS) is reported beside them.
//
//   xvfb-run -a build/bench/bridge_bench [--rounds=15] [--n=400]

#include "in_page_station.h"

#include <cstdio>
#include <vector>

namespace {

using namespace qv::bench;

constexpr const char* kUnknown = "benchNoSuchCommand";

double perSecond(const nlohmann::json& result, int n) { return n / (result.at("ms").get<double>() / 1000.0); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = intArg(argc, argv, "rounds", 15);
  const int n = intArg(argc, argv, "n", 400);
  const int printerN = intArg(argc, argv, "printer-n", 100);
  gtk_init(&argc, &argv);
  InPageStation station;
  // The raw handler sends exactly the payload the dispatcher sends for an unknown command.
  station.setEchoPayload(kUnknown, R"({"ok":false,"error":"Bilinmeyen komut: benchNoSuchCommand"})");

  const auto check = station.roundTrips("qvNative", kUnknown, 1);
  std::printf("bridge: %d sequential round trips per batch, %d rounds; unknown-command reply: %s\n", n, rounds,
              check.dump().c_str());
  // Warm-up: the page's code is compiled and both paths have run before anything is counted.
  station.roundTrips("qvNative", kUnknown, n);
  station.roundTrips("qvEcho", kUnknown, n);

  std::vector<double> bridge, raw, printers, ratios;
  for (int round = 0; round < rounds; ++round) {
    const bool bridgeFirst = round % 2 == 0;
    double b = 0, r = 0;
    if (bridgeFirst) b = perSecond(station.roundTrips("qvNative", kUnknown, n), n);
    r = perSecond(station.roundTrips("qvEcho", kUnknown, n), n);
    if (!bridgeFirst) b = perSecond(station.roundTrips("qvNative", kUnknown, n), n);
    const double p = perSecond(station.roundTrips("qvNative", "refreshPrinters", printerN), printerN);
    bridge.push_back(b);
    raw.push_back(r);
    printers.push_back(p);
    ratios.push_back(b / r);
    std::printf("  round %2d: bridge %8.0f/s  raw echo %8.0f/s  ratio %.3f  refreshPrinters %7.0f/s\n", round, b, r,
                b / r, p);
    std::fflush(stdout);
  }
  const Summary bs = summarize(bridge), rs = summarize(raw), ps = summarize(printers), qs = summarize(ratios);
  std::printf("bridge, unknown command, round trips/s: %s\n", describe(bs, 0).c_str());
  std::printf("raw echo in the same page, round trips/s: %s\n", describe(rs, 0).c_str());
  std::printf("bridge, refreshPrinters, round trips/s: %s\n", describe(ps, 0).c_str());
  std::printf("ratio of medians bridge/raw: %.3f\n", bs.median / rs.median);
  std::printf("per-round ratio bridge/raw: %s\n", describe(qs, 3).c_str());
  std::printf("refreshPrinters/raw: %.3f\n", ps.median / rs.median);
  std::printf("target >= 0.8: %s\n", bs.median / rs.median >= 0.8 ? "met" : "MISSED");
  return 0;
}
