/*
 * Builds four JSON documents of a chosen size in memory and writes them out as the station's state
 * files. Each document comes from a function that turns an element count into a whole document,
 * and grow searches for the count that reaches the wanted size. The queue, originals and processed
 * documents derive their entries from the same photo index, so entry i names the same photo in all
 * three. Build with makeStateFiles first, then pass the result to writeStateFiles.
 */
#pragma once

// Realistic large state files for the "getSystemState" benchmarks: a long offline queue, a long
// processed list and originals map, a config with a long history of events (readers ignore
// members they don't know), each grown to a chosen size in the station's 4-space form.

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace qv::bench {

using nlohmann::json;

constexpr double kMB = 1'000'000.0;

// Five digits are a minimum width: 42 gives DSC_00042.JPG and 123456 gives DSC_123456.JPG. Even
// the largest int fits the buffer.
inline std::string photoName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "DSC_%05d.JPG", i);
  return name;
}
inline std::string photoPath(int i) { return "/home/foto/Canli_Cekim/" + photoName(i); }
// Path, a bar, the name again and the size, so photo 0 ends in "|DSC_00000.JPG_8123456". The
// number equals the size in queueItem for the same index.
inline std::string photoKey(int i) { return photoPath(i) + "|" + photoName(i) + "_" + std::to_string(8123456 + i); }

// The index varies the fields: items 0, 7, 14 are manual and 0, 5, 10 are waiting. The LL suffixes
// keep the millisecond times in 64-bit arithmetic.
inline json queueItem(int i) {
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

// photoId is 1000 + i, the same number that keys this photo in the originals map.
inline json processedEntry(int i) {
  return {{"name", photoName(i)}, {"path", photoPath(i)}, {"photoId", 1000 + i}, {"at", 1797000004000LL + i * 1000LL}};
}

// Grows `make(count)` until its 4-space text reaches `target` bytes (within one element).
inline json grow(const std::function<json(int)>& make, size_t target) {
  // The fixed part and the average element size are measured on real output. With 60 bytes empty
  // and 40060 for a hundred, an element costs 400 bytes, and a target of 1000000 starts at 2499
  // elements.
  const size_t empty = make(0).dump(4).size();
  const size_t hundred = make(100).dump(4).size();
  const double perElement = double(hundred - empty) / 100.0;
  // The min stops the unsigned subtraction from wrapping when the target is below the empty
  // document's size; the count is then 0.
  int count = int(double(target - std::min(target, empty)) / perElement);
  // Each step rebuilds and dumps the whole document, so the estimate has to land close. The loop
  // only adds, so the result is never shorter than the target.
  json value = make(count);
  while (value.dump(4).size() < target) value = make(++count);
  return value;
}

struct StateFiles {
  json config, queue, originals, processed;
  size_t totalBytes = 0;
};

inline StateFiles makeStateFiles(size_t bytesEach) {
  StateFiles files;
  files.config = grow(
      [](int n) {
        // Starting from an explicit array makes a count of 0 print as [] instead of null.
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
        // Object keys are sorted as text, so "10000" comes before "1001".
        for (int i = 0; i < n; ++i) map[std::to_string(1000 + i)] = {{"path", photoPath(i)}, {"sent", i % 3 != 0}};
        return json{{"version", 1}, {"originals", map}};
      },
      bytesEach);
  files.processed = grow(
      [](int n) {
        json map = json::object();
        // Every index gives a different key, so no entry replaces another and the document keeps
        // growing with n.
        for (int i = 0; i < n; ++i) map[photoKey(i)] = processedEntry(i);
        return json{{"version", 1}, {"files", map}};
      },
      bytesEach);
  return files;
}

// Uses the same 4-space dump that grow measured, and binary mode keeps the file's length equal to
// the returned size.
inline size_t writeFile(const std::filesystem::path& path, const json& value) {
  const std::string text = value.dump(4);
  std::ofstream(path, std::ios::binary) << text;
  return text.size();
}

// Writes the four files into `root`; returns their total size in bytes.
inline size_t writeStateFiles(const std::filesystem::path& root, const StateFiles& files) {
  // The root folder must already exist, as opening a stream creates no directories.
  size_t total = 0;
  total += writeFile(root / "config.json", files.config);
  total += writeFile(root / "offline_queue.json", files.queue);
  total += writeFile(root / "local_originals_map.json", files.originals);
  total += writeFile(root / "processed_files.json", files.processed);
  return total;
}

}  // namespace qv::bench
