// "getSystemState" with large state files: the time from the page's post to the parsed reply in
// the page, with the four state files at 0.625, 1.25, 2.5 and 5 MB each (a long offline queue, a
// long processed list and originals map, a config with a long history), and the same payload
// answered by a raw echo handler that evaluates a reply script rendered in advance (the engine's
// own cost of carrying and parsing it). Time per MB shows whether anything grows faster than
// the files.
//
//   xvfb-run -a build/bench/system_state_bench [--samples=9]

#include "in_page_station.h"

#include <cstdio>
#include <functional>
#include <vector>

namespace {

using namespace qv::bench;
using nlohmann::json;

constexpr double kMB = 1'000'000.0;

std::string photoName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "DSC_%05d.JPG", i);
  return name;
}
std::string photoPath(int i) { return "/home/foto/Canli_Cekim/" + photoName(i); }
std::string photoKey(int i) { return photoPath(i) + "|" + photoName(i) + "_" + std::to_string(8123456 + i); }

json queueItem(int i) {
  const std::string qid = "qm4x2k1c-" + std::to_string(10000 + i);
  const std::string blobs = "/home/foto/.local/share/Quorvel/queue_blobs/";
  return {{"qid", qid},
          {"key", photoKey(i)},
          {"path", photoPath(i)},
          {"name", photoName(i)},
          {"size", 8123456 + i},
          {"source", i % 7 == 0 ? "manual" : "hot"},
          {"state", i % 5 == 0 ? "waiting" : "ready"},
          {"previewFile", blobs + qid + "_prev.jpg"},
          {"slideFile", blobs + qid + "_slide.jpg"},
          {"addedAt", 1797000000000LL + i * 1000LL},
          {"prepareAttempts", 1 + i % 2}};
}

json processedEntry(int i) {
  return {{"name", photoName(i)}, {"path", photoPath(i)}, {"photoId", 1000 + i}, {"at", 1797000004000LL + i * 1000LL}};
}

// Grows `make(count)` until its 4-space text reaches `target` bytes (within one element).
json grow(const std::function<json(int)>& make, size_t target) {
  const size_t empty = make(0).dump(4).size();
  const size_t hundred = make(100).dump(4).size();
  const double perElement = double(hundred - empty) / 100.0;
  int count = int(double(target - std::min(target, empty)) / perElement);
  json value = make(count);
  while (value.dump(4).size() < target) value = make(++count);
  return value;
}

struct StateFiles {
  json config, queue, originals, processed;
  size_t totalBytes = 0;
};

StateFiles makeStateFiles(size_t bytesEach) {
  StateFiles files;
  files.config = grow(
      [](int n) {
        json history = json::array();
        for (int i = 0; i < n; ++i) {
          history.push_back({{"eventSlug", "etkinlik-" + std::to_string(i)},
                             {"apiUrl", "https://ornek.com/api/upload.php"},
                             {"usedAt", 1797000000000LL + i * 60000LL}});
        }
        return json{{"version", 1},
                    {"apiUrl", "https://ornek.com/api/upload.php"},
                    {"eventSlug", "ayse-ve-mehmet-2026"},
                    {"eventUrl", ""},
                    {"hotFolder", "/home/foto/Canli_Cekim"},
                    {"printer", ""},
                    {"silentPrint", false},
                    {"printSource", "slide"},
                    {"uploadOriginals", true},
                    {"parallelUploads", 2},
                    {"recentEvents", history}};
      },
      bytesEach);
  files.queue = grow(
      [](int n) {
        json items = json::array();
        for (int i = 0; i < n; ++i) items.push_back(queueItem(i));
        return json{{"version", 1}, {"items", items}};
      },
      bytesEach);
  files.originals = grow(
      [](int n) {
        json map = json::object();
        for (int i = 0; i < n; ++i) map[std::to_string(1000 + i)] = {{"path", photoPath(i)}, {"sent", i % 3 != 0}};
        return json{{"version", 1}, {"originals", map}};
      },
      bytesEach);
  files.processed = grow(
      [](int n) {
        json map = json::object();
        for (int i = 0; i < n; ++i) map[photoKey(i)] = processedEntry(i);
        return json{{"version", 1}, {"files", map}};
      },
      bytesEach);
  return files;
}

size_t writeFile(const std::filesystem::path& path, const json& value) {
  const std::string text = value.dump(4);
  std::ofstream(path, std::ios::binary) << text;
  return text.size();
}

}  // namespace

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
    size_t total = 0;
    total += writeFile(root / "config.json", files.config);
    total += writeFile(root / "offline_queue.json", files.queue);
    total += writeFile(root / "local_originals_map.json", files.originals);
    total += writeFile(root / "processed_files.json", files.processed);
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
