// Faces found by the station ("findFaces": face-api's networks run natively in the station's
// process) for the page in the real web view, against face-api itself on the same preview's RGBA
// pixels with the same models on TensorFlow.js's WASM backend (SIMD, one thread) in node 20, run
// before and after the web view in the same run (the ratio is taken against the median of both node
// runs). Also: the station process's memory growth for its face finding and the web process's
// beside it, and the bridge round trip from the page's thread while the station finds faces,
// against the same round trip while nothing runs.
//
//   xvfb-run -a build/bench/faces_bench [--rounds=12]
//
// Photos: face-api's sample photos (web/node_modules, installed by scripts/setup): sample4.jpg
// (4 people) and sample5.jpg (5 people, the most crowded of them), and sample2.jpg turned 20
// degrees (3 people, one bowed head the detector scores too low upright: the station's second look
// at it costs one more run of the detector), their previews made with ImageMagick at the station's
// preview size (long edge 1600 px, JPEG quality 82).

#include "in_page_station.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace qv::bench;
namespace fs = std::filesystem;
using nlohmann::json;

struct Photo {
  std::string name;
  fs::path raw;   // RGBA pixels of the preview
  fs::path jpeg;  // the preview as the station stores it (JPEG quality 82)
  int width = 0;
  int height = 0;
};

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run: " + command);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
  return out;
}

// `degrees` turns the photo clockwise first, its corners grey.
Photo previewPixels(const fs::path& jpeg, const fs::path& work, int degrees = 0) {
  const std::string stem = jpeg.stem().string() + (degrees ? "_turned" + std::to_string(degrees) : "");
  Photo p{jpeg.filename().string() + (degrees ? " turned " + std::to_string(degrees) : ""), work / (stem + ".rgba"),
          work / (stem + "_prev.jpg"), 0, 0};
  const std::string turn = degrees ? " -background '#808080' -rotate " + std::to_string(degrees) : "";
  run("convert '" + jpeg.string() + "'" + turn + " -resize 1600x1600 -quality 82 '" + p.jpeg.string() + "'");
  run("convert '" + p.jpeg.string() + "' -depth 8 rgba:'" + p.raw.string() + "'");
  const std::string size = run("convert '" + p.jpeg.string() + "' -format '%w %h' info:");
  std::sscanf(size.c_str(), "%d %d", &p.width, &p.height);
  return p;
}

json nodeRun(const fs::path& modules, int rounds, const std::vector<Photo>& photos) {
  std::string command = "node '" + (fs::path(QV_SOURCE_DIR) / "bench" / "faces_node.mjs").string() + "' '" +
                        modules.string() + "' " + std::to_string(rounds);
  for (const auto& p : photos) {
    command += " '" + p.raw.string() + "' " + std::to_string(p.width) + " " + std::to_string(p.height);
  }
  return json::parse(run(command));
}

double percentile(std::vector<double> samples, double q) {
  std::sort(samples.begin(), samples.end());
  return quantile(samples, q);
}

std::vector<double> numbers(const json& list) {
  std::vector<double> out;
  for (const auto& v : list) out.push_back(v.get<double>());
  return out;
}

// The resident size of the web view's web process(es), MB.
double webProcessRssMb() {
  long kb = 0;
  for (const auto& p : processTreeMemory(getpid())) {
    if (p.name.rfind("WebKitWebProces", 0) == 0) kb += p.rssKb;
  }
  return kb / 1024.0;
}

// The resident size of this process (the station's own), MB.
double stationRssMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The station's own face finding ("findFaces") on the preview file: the request's round trip from
// the page, and the faces' count.
constexpr const char* kAskStation = R"JS(
  window.__ask ??= (cmd, params) => new Promise((resolve) => {
    const reqId = 'f' + Math.random().toString(36).slice(2);
    waiting.set(reqId, resolve);
    window.webkit.messageHandlers.qvNative.postMessage({ reqId, cmd, ...params });
  });
  window.__facesByStation ??= async (path) => {
    const { facesJson, selectFaces } = await import('qvapp://local/js/rules/face_rules.js');
    const t = performance.now();
    const r = await window.__ask('findFaces', { path, minScore: 0.5, minSize: 0.015 });
    const ms = performance.now() - t;
    if (!r.ok) throw new Error(JSON.stringify(r));
    const size = { width: r.width, height: r.height };
    return { ms, stationMs: r.ms, count: selectFaces(r.faces, size).length, facesJson: facesJson(r.faces, size) };
  };
)JS";

std::string askStation(const fs::path& jpeg) {
  return std::string(kAskStation) + "return await window.__facesByStation(" + json(jpeg.string()).dump() + ");";
}

}  // namespace

int main(int argc, char** argv) {
  // A line at a time even into a pipe: a run stopped part way still shows what it measured.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int rounds = intArg(argc, argv, "rounds", 12);
  gtk_init(&argc, &argv);
  const fs::path modules = fs::path(QV_SOURCE_DIR) / "web" / "node_modules";
  const fs::path samples = modules / "@vladmandic" / "face-api" / "demo";
  if (!fs::exists(samples / "sample4.jpg")) {
    std::fprintf(stderr, "face library missing: run scripts/setup first\n");
    return 1;
  }
  const fs::path work = makeTempDir("qv-faces-bench-XXXXXX");
  const std::vector<Photo> photos = {previewPixels(samples / "sample4.jpg", work),
                                     previewPixels(samples / "sample5.jpg", work),
                                     previewPixels(samples / "sample2.jpg", work, 20)};

  InPageStation station;
  fs::copy(fs::path(QV_BINARY_DIR) / "web" / "js", station.webRoot() / "js", fs::copy_options::recursive);
  std::printf("faces: %d rounds per photo; the machine is shared and noisy: compare ratios\n", rounds);

  // Memory first: the station's process before the models are read and after the rounds (models
  // kept, working memory given back or kept for the next photo), and the web process beside it.
  auto settle = [] { g_usleep(3 * G_USEC_PER_SEC); };
  station.call("return true;");
  settle();
  const double stationBefore = stationRssMb();
  const double webBefore = webProcessRssMb();
  for (int r = 0; r < rounds; ++r) {
    for (const auto& p : photos) station.call(askStation(p.jpeg), 300000);
  }
  settle();
  const double stationAfter = stationRssMb();
  const double webAfter = webProcessRssMb();
  std::printf(
      "the station's findFaces, %d rounds: station process RSS %.0f -> %.0f MB (+%.0f); web process %.0f -> "
      "%.0f MB (%+.0f)\n",
      rounds, stationBefore, stationAfter, stationAfter - stationBefore, webBefore, webAfter, webAfter - webBefore);

  const json nodeBefore = nodeRun(modules, rounds, photos);
  std::printf("face-api in node: models loaded in %.0f ms (simd %s, threads %s)\n",
              nodeBefore.at("loadMs").get<double>(), nodeBefore.at("simd").dump().c_str(),
              nodeBefore.at("threads").dump().c_str());
  std::vector<std::vector<double>> byStation(photos.size());
  std::vector<int> stationFaces(photos.size(), 0);
  for (std::size_t i = 0; i < photos.size(); ++i) {
    station.call(askStation(photos[i].jpeg), 300000);  // warm
    for (int r = 0; r < rounds; ++r) {
      const json native = station.call(askStation(photos[i].jpeg), 300000);
      byStation[i].push_back(native.at("ms").get<double>());
      stationFaces[i] = native.at("count").get<int>();
    }
  }
  const json nodeAfter = nodeRun(modules, rounds, photos);

  for (std::size_t i = 0; i < photos.size(); ++i) {
    std::vector<double> node = numbers(nodeBefore.at("photos")[i].at("ms"));
    for (double v : numbers(nodeAfter.at("photos")[i].at("ms"))) node.push_back(v);
    const Summary n = summarize(node);
    const Summary st = summarize(byStation[i]);
    std::printf("%s (%dx%d): faces: station %d, face-api in node %d\n", photos[i].name.c_str(), photos[i].width,
                photos[i].height, stationFaces[i], nodeBefore.at("photos")[i].at("faces").get<int>());
    std::printf("  face-api, node 20:                              %s; p95 %.0f\n", describe(n, 0).c_str(),
                percentile(node, 0.95));
    std::printf("  station's findFaces, preview file (round trip): %s; p95 %.0f; / node %.2fx\n",
                describe(st, 0).c_str(), percentile(byStation[i], 0.95), st.median / n.median);
  }

  // Round trips from the page's thread every 50 ms: while idle, then while the station finds faces.
  const std::string pings = R"JS(
    const samples = [];
    let busy = true;
    let enough = () => {};
    const pinging = (async () => {
      while (busy) {
        const r = await window.__roundTrips('qvNative', 'scanHotFolder', 1);
        samples.push(r.ms);
        enough();
        await new Promise((res) => setTimeout(res, 50));
      }
    })();
    const work = %WORK%;
    busy = false;
    await pinging;
    return samples;
  )JS";
  auto pingScript = [&](const std::string& work) {
    std::string s = pings;
    s.replace(s.find("%WORK%"), 6, work);
    return s;
  };
  // Idle for 160 round trips (8 s at one every 50 ms), ended by the round trips' own loop: a page timer
  // of the script itself (one of 8 s, or 50 ms ones polling) fired some 190 s late in some runs while
  // the round trips went on every 50 ms.
  const auto idle = numbers(station.call(
      pingScript("await new Promise((res) => { enough = () => samples.length >= 160 && res(); })"), 300000));
  // window.__facesByStation is defined by the rounds above.
  const std::string facesLoop = "await (async () => { for (let i = 0; i < " + std::to_string(rounds) +
                                "; i++) await window.__facesByStation(" + json(photos[1].jpeg.string()).dump() +
                                "); })()";
  const auto during = numbers(station.call(pingScript(facesLoop), 600000));
  const Summary si = summarize(idle);
  const Summary sd = summarize(during);
  std::printf("round trip while idle ms:      %s; p99 %.1f\n", describe(si, 1).c_str(), percentile(idle, 0.99));
  std::printf("round trip while faces run ms: %s; p99 %.1f; median ratio %.2fx\n", describe(sd, 1).c_str(),
              percentile(during, 0.99), sd.median / si.median);

  std::error_code ignored;
  fs::remove_all(work, ignored);
  return 0;
}
