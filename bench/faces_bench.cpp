// Faces in the real web view: the page's faces worker (web/js/faces_worker.js: face-api's networks
// on TensorFlow.js's WASM backend, the build's served library files; one thread as in the station, or
// as many as the backend chooses when the bench runs with JSC_useSharedArrayBuffer=1, see
// web/README.md) against three baselines on the same RGBA pixels in the same run: the same worker
// held to one thread, face-api's own composed calls in a worker of the same web view
// (bench/faces_library_worker.js; the three take turns round by round and must give the same
// "facesJson"), and the same library, models and backend on one thread in node 20 (run before and
// after the web view; the ratio is taken against the median of both node runs). Also: the faces of the
// preview JPEG read from its file by the worker (what follows the station's "preparePhoto") against
// the same preview's pixels handed over; the station's own face finding ("findFaces": the same
// networks run natively in the station's process) on the same preview file, each round beside the
// worker, and the station process's memory growth for it against the web process's for the worker; the page's whole path for a JPEG (preparing with the
// preview's pixels kept, then faces); the first photo after an idle worker was stopped (a new worker,
// its models loaded again) against the next photo on that worker; the first photo after the page
// started a worker, with and without the networks warmed up when it loaded; and the bridge round
// trip from the page's thread while faces are computed, against the same round trip while nothing
// runs.
//
//   xvfb-run -a build/bench/faces_bench [--rounds=12]
//   JSC_useSharedArrayBuffer=1 xvfb-run -a build/bench/faces_bench   # the worker on two threads
//
// Photos: face-api's sample photos (web/node_modules, installed by scripts/setup): sample4.jpg
// (4 people) and sample5.jpg (5 people, the most crowded of them), their previews made with
// ImageMagick at the station's preview size (long edge 1600 px, JPEG quality 82).

#include "in_page_station.h"

#include <algorithm>
#include <fstream>
#include <cstdio>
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

Photo previewPixels(const fs::path& jpeg, const fs::path& work) {
  Photo p{jpeg.filename().string(), work / (jpeg.stem().string() + ".rgba"), work / (jpeg.stem().string() + "_prev.jpg"),
          0, 0};
  run("convert '" + jpeg.string() + "' -resize 1600x1600 -quality 82 '" + p.jpeg.string() + "'");
  run("convert '" + p.jpeg.string() + "' -depth 8 rgba:'" + p.raw.string() + "'");
  const std::string size = run("convert '" + jpeg.string() + "' -resize 1600x1600 -format '%w %h' info:");
  std::sscanf(size.c_str(), "%d %d", &p.width, &p.height);
  return p;
}

json nodeRun(const fs::path& vendor, int rounds, const std::vector<Photo>& photos) {
  std::string command = "node '" + (fs::path(QV_SOURCE_DIR) / "bench" / "faces_node.mjs").string() + "' '" +
                        vendor.string() + "' " + std::to_string(rounds);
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
    const { facesJson, selectFaces } = await import('qvapp://local/js/face_rules.js');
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

// One faces worker alone in the page: started, its models loaded, the faces of every photo found
// `rounds` times; it stays until `stop`.
std::string memoryRun(const char* which, const std::vector<Photo>& photos, int rounds) {
  std::string list = "[";
  for (const auto& p : photos) {
    list += "[" + json(p.raw.string()).dump() + "," + std::to_string(p.width) + "," + std::to_string(p.height) + "],";
  }
  list.back() = ']';
  return std::string(R"JS(
    const { createFaceFinder } = await import('qvapp://local/js/faces.js');
    const which = ')JS") + which + R"JS(';
    window.__memory = createFaceFinder(which === 'library' ? { workerUrl: new URL('qvapp://local/js/faces_library_worker.js') }
      : which === 'single' ? { threads: 1 } : {});
    const loaded = await window.__memory.load();
    if (!loaded.ok) throw new Error(loaded.error);
    for (let r = 0; r < )JS" + std::to_string(rounds) + R"JS(; r++) {
      for (const [path, width, height] of )JS" + list + R"JS() {
        const raw = await (await fetch('qvapp://local/__localfile?path=' + encodeURIComponent(path))).arrayBuffer();
        const found = await window.__memory.find({ pixels: { width, height, data: new Uint8ClampedArray(raw) } });
        if (found.outcome !== 'ok') throw new Error(found.outcome);
      }
    }
    return true;
  )JS";
}

constexpr const char* kSetUp = R"JS(
  if (!window.__faces) {
    const { createFaceFinder } = await import('qvapp://local/js/faces.js');
    const { createPreparer } = await import('qvapp://local/js/preparer.js');
    window.__faces = createFaceFinder();
    window.__library = createFaceFinder({ workerUrl: new URL('qvapp://local/js/faces_library_worker.js') });
    window.__single = createFaceFinder({ threads: 1 });
    window.__prep = createPreparer();
    const t0 = performance.now();
    const loaded = await window.__faces.load();
    if (!loaded.ok) throw new Error(loaded.error);
    window.__loadMs = performance.now() - t0;
    window.__threads = loaded.threads;
    const library = await window.__library.load();
    if (!library.ok) throw new Error(library.error);
    const single = await window.__single.load();
    if (!single.ok) throw new Error(single.error);
    window.__singleThreads = single.threads;
    window.__raw = {};
    // which: 'station' (the page's worker), 'single' (the same on one thread) or 'library' (face-api's
    // composed calls).
    window.__facesOfRaw = async (path, width, height, which = 'station') => {
      window.__raw[path] ??= await (await fetch('qvapp://local/__localfile?path=' + encodeURIComponent(path))).arrayBuffer();
      const data = new Uint8ClampedArray(window.__raw[path].slice(0)); // handed over to the worker
      const t = performance.now();
      const finder = { station: window.__faces, single: window.__single, library: window.__library }[which];
      const r = await finder.find({ pixels: { width, height, data } });
      return { ms: performance.now() - t, outcome: r.outcome, count: r.count, facesJson: r.facesJson };
    };
    // The preview read from its file by the worker, as after the station's "preparePhoto".
    window.__facesOfFile = async (path) => {
      const t = performance.now();
      const r = await window.__faces.find({ url: 'qvapp://local/__localfile?path=' + encodeURIComponent(path) });
      return { ms: performance.now() - t, outcome: r.outcome, count: r.count };
    };
  }
  return { loadMs: window.__loadMs, threads: window.__threads, singleThreads: window.__singleThreads };
)JS";

}  // namespace

int main(int argc, char** argv) {
  const int rounds = intArg(argc, argv, "rounds", 12);
  gtk_init(&argc, &argv);
  const fs::path samples = fs::path(QV_SOURCE_DIR) / "web" / "node_modules" / "@vladmandic" / "face-api" / "demo";
  const fs::path vendor = fs::path(QV_BINARY_DIR) / "web" / "vendor";
  if (!fs::exists(samples / "sample4.jpg") || !fs::exists(vendor)) {
    std::fprintf(stderr, "face library missing: run scripts/setup and build first\n");
    return 1;
  }
  const fs::path work = makeTempDir("qv-faces-bench-XXXXXX");
  const std::vector<Photo> photos = {previewPixels(samples / "sample4.jpg", work),
                                     previewPixels(samples / "sample5.jpg", work)};

  InPageStation station;
  for (const char* folder : {"js", "vendor"}) {
    fs::copy(fs::path(QV_BINARY_DIR) / "web" / folder, station.webRoot() / folder, fs::copy_options::recursive);
  }
  fs::copy(fs::path(QV_SOURCE_DIR) / "bench" / "faces_library_worker.js", station.webRoot() / "js");

  std::printf("faces: %d rounds per photo and side; the machine is shared and noisy: compare ratios\n", rounds);

  // Memory first, each worker alone: the web process with no faces worker, with the page's worker
  // after its rounds, after that worker stopped, and with face-api's composed calls after theirs.
  auto settle = [] { g_usleep(3 * G_USEC_PER_SEC); };
  station.call("return true;");
  settle();
  // The station's own face finding first: its process before the models are read and after the
  // rounds (models kept, working memory given back or kept for the next photo), and the web process.
  const double stationBefore = stationRssMb();
  const double webBeforeStation = webProcessRssMb();
  for (int r = 0; r < rounds; ++r) {
    for (const auto& p : photos) station.call(askStation(p.jpeg), 300000);
  }
  settle();
  const double stationAfter = stationRssMb();
  const double webAfterStation = webProcessRssMb();
  std::printf("the station's findFaces, %d rounds: station process RSS %.0f -> %.0f MB (+%.0f); web process %.0f -> "
              "%.0f MB (%+.0f)\n",
              rounds, stationBefore, stationAfter, stationAfter - stationBefore, webBeforeStation, webAfterStation,
              webAfterStation - webBeforeStation);
  const double rssNone = webProcessRssMb();
  station.call(memoryRun("station", photos, rounds), 600000);
  const double rssPage = webProcessRssMb();
  station.call("window.__memory.stop(); window.__memory = null; return true;");
  settle();
  const double rssStopped = webProcessRssMb();
  station.call(memoryRun("library", photos, rounds), 600000);
  const double rssLibrary = webProcessRssMb();
  station.call("window.__memory.stop(); window.__memory = null; return true;");
  settle();
  const double rssStopped2 = webProcessRssMb();
  station.call(memoryRun("single", photos, rounds), 600000);
  const double rssSingle = webProcessRssMb();
  station.call("window.__memory.stop(); window.__memory = null; return true;");
  std::printf("web process RSS: no faces worker %.0f MB; page's worker %.0f MB (+%.0f); after it stopped %.0f MB; "
              "face-api's composed calls %.0f MB (+%.0f); after they stopped %.0f MB; page's worker on one thread "
              "%.0f MB (+%.0f); ratio of the growths page's / composed %.2fx, page's / one thread %.2fx\n",
              rssNone, rssPage, rssPage - rssNone, rssStopped, rssLibrary, rssLibrary - rssStopped, rssStopped2,
              rssSingle, rssSingle - rssStopped2, (rssPage - rssNone) / (rssLibrary - rssStopped),
              (rssPage - rssNone) / (rssSingle - rssStopped2));
  std::printf("growth for faces: the station's findFaces (station process) / the page's worker (web process) %.2fx\n",
              (stationAfter - stationBefore) / (rssPage - rssNone));
  const json nodeBefore = nodeRun(vendor, rounds, photos);
  const json setUp = station.call(kSetUp, 300000);
  std::printf("models loaded: web view %.0f ms (threads %s; the one-thread worker: %s), node %.0f ms (simd %s, threads %s)\n",
              setUp.at("loadMs").get<double>(), setUp.at("threads").dump().c_str(),
              setUp.at("singleThreads").dump().c_str(), nodeBefore.at("loadMs").get<double>(),
              nodeBefore.at("simd").dump().c_str(), nodeBefore.at("threads").dump().c_str());
  std::vector<std::vector<double>> page(photos.size()), single(photos.size()), library(photos.size()),
      fromFile(photos.size()), byStation(photos.size());
  std::vector<int> pageFaces(photos.size(), 0), stationFaces(photos.size(), 0);
  std::vector<bool> sameJson(photos.size(), true);
  for (std::size_t i = 0; i < photos.size(); ++i) {
    const auto& p = photos[i];
    auto call = [&](const char* which) {
      return "return await window.__facesOfRaw(" + json(p.raw.string()).dump() + ", " + std::to_string(p.width) + ", " +
             std::to_string(p.height) + ", '" + which + "');";
    };
    const std::string fileCall = "return await window.__facesOfFile(" + json(p.jpeg.string()).dump() + ");";
    for (const char* which : {"station", "single", "library"}) station.call(call(which), 300000);  // warm
    station.call(fileCall, 300000);
    for (int r = 0; r < rounds; ++r) {
      // The three take turns going first.
      const char* order[] = {"station", "single", "library"};
      std::rotate(order, order + r % 3, order + 3);
      json answers;
      for (const char* which : order) answers[which] = station.call(call(which), 300000);
      const json& mine = answers.at("station");
      page[i].push_back(mine.at("ms").get<double>());
      single[i].push_back(answers.at("single").at("ms").get<double>());
      library[i].push_back(answers.at("library").at("ms").get<double>());
      pageFaces[i] = mine.at("count").get<int>();
      if (mine.at("facesJson") != answers.at("library").at("facesJson") ||
          mine.at("facesJson") != answers.at("single").at("facesJson")) {
        sameJson[i] = false;
      }
      fromFile[i].push_back(station.call(fileCall, 300000).at("ms").get<double>());
      const json native = station.call(askStation(p.jpeg), 300000);
      byStation[i].push_back(native.at("ms").get<double>());
      stationFaces[i] = native.at("count").get<int>();
    }
  }
  const json nodeAfter = nodeRun(vendor, rounds, photos);

  for (std::size_t i = 0; i < photos.size(); ++i) {
    std::vector<double> node = numbers(nodeBefore.at("photos")[i].at("ms"));
    for (double v : numbers(nodeAfter.at("photos")[i].at("ms"))) node.push_back(v);
    const Summary w = summarize(page[i]);
    const Summary one = summarize(single[i]);
    const Summary l = summarize(library[i]);
    const Summary n = summarize(node);
    const Summary f = summarize(fromFile[i]);
    std::printf("%s (%dx%d): faces web view %d, node %d; same facesJson on one thread and as face-api's composed "
                "calls: %s\n",
                photos[i].name.c_str(), photos[i].width, photos[i].height, pageFaces[i],
                nodeBefore.at("photos")[i].at("faces").get<int>(), sameJson[i] ? "yes" : "NO");
    std::printf("  page's worker ms:             %s; p95 %.0f\n", describe(w, 0).c_str(), percentile(page[i], 0.95));
    std::printf("  page's worker, one thread:    %s; p95 %.0f\n", describe(one, 0).c_str(), percentile(single[i], 0.95));
    std::printf("  face-api composed, web view:  %s; p95 %.0f\n", describe(l, 0).c_str(), percentile(library[i], 0.95));
    std::printf("  face-api composed, node 20:   %s; p95 %.0f\n", describe(n, 0).c_str(), percentile(node, 0.95));
    std::printf("  page's worker, preview file:  %s; p95 %.0f\n", describe(f, 0).c_str(), percentile(fromFile[i], 0.95));
    const Summary st = summarize(byStation[i]);
    std::printf("  station's findFaces, preview file (round trip): %s; p95 %.0f; faces %d; / page's worker on the "
                "preview file %.2fx, / node %.2fx\n",
                describe(st, 0).c_str(), percentile(byStation[i], 0.95), stationFaces[i], st.median / f.median,
                st.median / n.median);
    std::printf("  ratios of medians: page's worker / composed in the web view %.2fx, / node %.2fx, / one thread "
                "%.2fx; one thread / node %.2fx; composed in the web view / node %.2fx; preview file / pixels %.2fx\n",
                w.median / l.median, w.median / n.median, w.median / one.median, one.median / n.median,
                l.median / n.median, f.median / w.median);
  }

  // The page's whole path for a JPEG: preparing with the preview's pixels kept, then faces.
  std::vector<double> prepareMs, facesMs;
  const std::string jpeg = json((samples / "sample4.jpg").string()).dump();
  for (int r = 0; r < rounds; ++r) {
    const json res = station.call(R"JS(
      const t0 = performance.now();
      const prepared = await window.__prep.prepare({ path: )JS" + jpeg + R"JS( }, { facePixels: true });
      const t1 = performance.now();
      const found = await window.__faces.find({ pixels: prepared.pixels });
      return { prepare: t1 - t0, faces: performance.now() - t1, count: found.count };
    )JS",
                                  300000);
    prepareMs.push_back(res.at("prepare").get<double>());
    facesMs.push_back(res.at("faces").get<double>());
  }
  std::printf("sample4.jpg through the page: preparing %s ms, then faces %s ms\n", describe(summarize(prepareMs), 0).c_str(),
              describe(summarize(facesMs), 0).c_str());

  // The first photo after the worker was stopped for being idle (a new worker, its models loaded
  // again) against the next photo on the same worker.
  std::vector<double> afterRelease, nextOnSame;
  const auto& four = photos[0];
  for (int r = 0; r < rounds; ++r) {
    const json res = station.call(R"JS(
      const { createFaceFinder } = await import('qvapp://local/js/faces.js');
      window.__idle ??= createFaceFinder({ idleReleaseMs: 300 });
      const raw = window.__raw[)JS" + json(four.raw.string()).dump() + R"JS(];
      const find = async () => {
        const t = performance.now();
        const found = await window.__idle.find({ pixels: { width: )JS" + std::to_string(four.width) +
                                      ", height: " + std::to_string(four.height) + R"JS(, data: new Uint8ClampedArray(raw.slice(0)) } });
        if (found.outcome !== 'ok') throw new Error(found.outcome);
        return performance.now() - t;
      };
      await new Promise((res) => setTimeout(res, 1000));
      const cold = await find();
      const warm = await find();
      return { cold, warm };
    )JS",
                                  300000);
    afterRelease.push_back(res.at("cold").get<double>());
    nextOnSame.push_back(res.at("warm").get<double>());
  }
  station.call("window.__idle.stop(); return true;");
  const Summary cold = summarize(afterRelease);
  const Summary warm = summarize(nextOnSame);
  std::printf("sample4.jpg, first photo after an idle worker was stopped: %s ms; the next photo: %s ms; ratio %.2fx\n",
              describe(cold, 0).c_str(), describe(warm, 0).c_str(), cold.median / warm.median);

  // The first photo after the page started its worker: with the networks warmed up on blank input
  // when it loaded them (as the page does) against without; the two take turns.
  std::vector<double> firstWarm, firstCold;
  for (int r = 0; r < rounds; ++r) {
    for (const bool warm : r % 2 ? std::vector<bool>{false, true} : std::vector<bool>{true, false}) {
      const json res = station.call(std::string(R"JS(
        const { createFaceFinder } = await import('qvapp://local/js/faces.js');
        const finder = createFaceFinder({ warmUpOnLoad: )JS") + (warm ? "true" : "false") + R"JS( });
        const loaded = await finder.load();
        if (!loaded.ok) throw new Error(loaded.error);
        const raw = window.__raw[)JS" + json(four.raw.string()).dump() + R"JS(];
        const t = performance.now();
        const found = await finder.find({ pixels: { width: )JS" + std::to_string(four.width) +
                                    ", height: " + std::to_string(four.height) + R"JS(, data: new Uint8ClampedArray(raw.slice(0)) } });
        const ms = performance.now() - t;
        finder.stop();
        if (found.outcome !== 'ok') throw new Error(found.outcome);
        return { ms, loadMs: loaded.ms };
      )JS",
                                    300000);
      (warm ? firstWarm : firstCold).push_back(res.at("ms").get<double>());
    }
  }
  const Summary fw = summarize(firstWarm);
  const Summary fc = summarize(firstCold);
  std::printf("sample4.jpg, first photo after the worker started: warmed up %s ms; not warmed up %s ms; ratio %.2fx\n",
              describe(fw, 0).c_str(), describe(fc, 0).c_str(), fw.median / fc.median);

  // Round trips from the page's thread every 50 ms: while idle, then while the worker finds faces.
  const std::string pings = R"JS(
    const samples = [];
    let busy = true;
    const pinging = (async () => {
      while (busy) {
        const r = await window.__roundTrips('qvNative', 'scanHotFolder', 1);
        samples.push(r.ms);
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
  const auto idle = numbers(station.call(pingScript("await new Promise((res) => setTimeout(res, 8000))"), 300000));
  const auto& crowded = photos[1];
  const std::string facesLoop = "await (async () => { for (let i = 0; i < " + std::to_string(rounds) +
                                "; i++) await window.__facesOfRaw(" + json(crowded.raw.string()).dump() + ", " +
                                std::to_string(crowded.width) + ", " + std::to_string(crowded.height) + "); })()";
  const auto during = numbers(station.call(pingScript(facesLoop), 600000));
  const Summary si = summarize(idle);
  const Summary sd = summarize(during);
  std::printf("round trip while idle ms:      %s; p99 %.1f\n", describe(si, 1).c_str(), percentile(idle, 0.99));
  std::printf("round trip while faces run ms: %s; p99 %.1f\n", describe(sd, 1).c_str(), percentile(during, 0.99));

  std::error_code ignored;
  fs::remove_all(work, ignored);
  return 0;
}
