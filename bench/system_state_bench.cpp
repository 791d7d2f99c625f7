// "getSystemState" with large state files: the time from the page's post to the parsed reply in
// the page, with the four state files at 0.625, 1.25, 2.5 and 5 MB each (a long offline queue, a
// long processed list and originals map, a config with a long history), and the same payload
// answered by a raw echo handler that evaluates a reply script rendered in advance (the engine's
// own cost of carrying and parsing it). Time per MB shows whether anything grows faster than
// the files.
//
//   xvfb-run -a build/bench/system_state_bench [--samples=9]

#include "in_page_station.h"
#include "state_files_fixture.h"

#include <cstdio>
#include <functional>
#include <vector>

using namespace qv::bench;
using nlohmann::json;

int main(int argc, char** argv) {
  const int samples = intArg(argc, argv, "samples", 9);
  gtk_init(&argc, &argv);
  InPageStation station;
  const auto root = station.storageRoot();
  std::filesystem::create_directories(root);

  std::printf("getSystemState: post -> parsed reply in the page, four state files of the size shown, %d samples\n",
              samples);
  std::printf("%9s %9s | %-44s | %-44s | %8s %8s %8s\n", "MB/file", "MB total", "station ms", "raw echo ms", "st ms/MB",
              "raw/MB", "st/raw");
  double firstPerMb = 0, firstNativePerMb = 0;
  for (const double mbEach : {0.625, 1.25, 2.5, 5.0}) {
    const StateFiles files = makeStateFiles(size_t(mbEach * kMB));
    const size_t total = writeStateFiles(root, files);
    const double totalMb = double(total) / kMB;
    // The raw handler answers with the same content, rendered before the clock starts.
    const json payload = {{"ok", true},
                          {"printers", json::array()},
                          {"defaultPrinter", ""},
                          {"machineId", "00000000-0000-0000-0000-000000000000"},
                          {"machineName", "bench (Linux)"},
                          {"config", files.config},
                          {"offlineQueue", files.queue},
                          {"originalsMap", files.originals},
                          {"processedFiles", files.processed},
                          {"appSupportPath", root.string()}};
    station.setEchoPayload("getSystemState", payload.dump());

    const json check = station.roundTrips("qvNative", "getSystemState", 1);
    if (check.value("queueItems", json()) != json(files.queue["items"].size())) {
      std::fprintf(stderr, "the station's reply does not carry the queue: %s\n", check.dump().c_str());
      return 1;
    }
    station.roundTrips("qvEcho", "getSystemState", 1);

    std::vector<double> st, raw, ratios;
    for (int i = 0; i < samples; ++i) {
      const bool stationFirst = i % 2 == 0;
      double s = 0, r = 0;
      if (stationFirst) s = station.roundTrips("qvNative", "getSystemState", 1).at("ms").get<double>();
      r = station.roundTrips("qvEcho", "getSystemState", 1).at("ms").get<double>();
      if (!stationFirst) s = station.roundTrips("qvNative", "getSystemState", 1).at("ms").get<double>();
      st.push_back(s);
      raw.push_back(r);
      ratios.push_back(s / r);
    }
    const Summary ss = summarize(st), rs = summarize(raw);
    const double perMb = ss.median / totalMb;
    const double nativePerMb = (ss.median - rs.median) / totalMb;
    if (firstPerMb == 0) {
      firstPerMb = perMb;
      firstNativePerMb = nativePerMb;
    }
    std::printf("%9.3f %9.2f | %-44s | %-44s | %8.2f %8.2f %8.3f\n", mbEach, totalMb, describe(ss).c_str(),
                describe(rs).c_str(), perMb, rs.median / totalMb, ss.median / rs.median);
    std::printf(
        "          station - raw (the native side's share): %.1f ms, %.2f ms/MB; ms/MB vs smallest: total "
        "%.2fx, native share %.2fx\n",
        ss.median - rs.median, nativePerMb, perMb / firstPerMb, nativePerMb / firstNativePerMb);
    std::fflush(stdout);
  }
  return 0;
}
