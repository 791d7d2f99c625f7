// "saveQueueBlobs" with a 3 MB preview and a 6 MB slide: strict decoding and two durable atomic
// writes, against `base64 -d` of the same texts plus a copy into place without any sync.
#include "bench_ratio.h"
#include "hotfolder/queue_blob_store.h"

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

// The same two base64 texts are held here for the in-process benchmark and written under folder
// for the shell baseline, so both sides decode equal input.
struct Inputs {
  fs::path folder;
  std::string previewB64, slideB64;
};

// A fixed seed gives the same text in every run. Both sizes used divide by 3, so the base64 has no
// padding: 3145728 bytes become 4194304 characters.
std::string randomBase64(std::size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(bytes, '\0');
  for (char& c : data) c = static_cast<char>(random());
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(data.data()), data.size());
  std::string result(text);
  g_free(text);
  return result;
}

// Built once, on the first call. Both benchmarks call it before their timed loop, so generating
// and writing the data is not measured.
const Inputs& inputs() {
  static const Inputs made = [] {
    Inputs in;
    gchar* dir = g_dir_make_tmp("qv-blob-bench-XXXXXX", nullptr);
    in.folder = dir;
    g_free(dir);
    fs::create_directories(in.folder / "queue_blobs");
    fs::create_directories(in.folder / "baseline");
    in.previewB64 = randomBase64(3 * 1024 * 1024, 1);
    in.slideB64 = randomBase64(6 * 1024 * 1024, 2);
    // The temporary stream closes at the end of the statement, so the text is fully on disk before
    // a shell reads it.
    std::ofstream(in.folder / "preview.b64") << in.previewB64;
    std::ofstream(in.folder / "slide.b64") << in.slideB64;
    return in;
  }();
  return made;
}

void BM_SaveQueueBlobs(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state) {
    auto reply = qv::hotfolder::storeQueueBlobs(in.folder / "queue_blobs", "Q7", in.previewB64, in.slideB64);
    benchmark::DoNotOptimize(reply);
  }
  // Counts the 9 MiB of decoded data, not the 12 MiB of base64 text; the baseline counts the same,
  // so their throughputs compare.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(9 * 1024 * 1024));
}

void BM_Base64DecodeAndCopyBaseline(benchmark::State& state) {
  const Inputs& in = inputs();
  // Joined by &&, the first command that fails ends the chain with a non-zero status.
  const std::string script = "cd '" + in.folder.string() +
                             "' && base64 -d preview.b64 > baseline/p.tmp && cp baseline/p.tmp baseline/Q7_prev.jpg"
                             " && base64 -d slide.b64 > baseline/s.tmp && cp baseline/s.tmp baseline/Q7_slide.jpg";
  for (auto _ : state) {
    gint status = 0;
    const gchar* argv[] = {"sh", "-c", script.c_str(), nullptr};
    g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                 &status, nullptr);
    if (status != 0) state.SkipWithError("the baseline commands failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(9 * 1024 * 1024));
}

}  // namespace

// Wall time is needed because the baseline's work runs in child processes. MinTime and UseRealTime
// also become part of the benchmark names, which must match the strings passed in main.
BENCHMARK(BM_SaveQueueBlobs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Base64DecodeAndCopyBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv) {
  return qv::bench::runWithRatios(
      argc, argv,
      {{"BM_SaveQueueBlobs/min_time:2.000/real_time", "BM_Base64DecodeAndCopyBaseline/min_time:2.000/real_time"}});
}
