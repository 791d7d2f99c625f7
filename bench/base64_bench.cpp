// The strict base64 decoder's throughput (encoded bytes read per second), beside GLib's lenient
// decoder and a plain copy of the same text, measured in the same run.
#include "bench_ratio.h"
#include "common/base64.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

const std::string& encodedText() {
  static const std::string text = [] {
    std::mt19937 random(4648);
    std::string bytes(9 * 1024 * 1024, '\0');  // a 3 MB preview and a 6 MB slide together
    for (char& c : bytes) c = static_cast<char>(random());
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string result(encoded);
    g_free(encoded);
    return result;
  }();
  return text;
}

void BM_StrictDecoder(benchmark::State& state) {
  const std::string& text = encodedText();
  for (auto _ : state) {
    auto decoded = qv::common::decodeBase64Strict(text);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// The same decoder writing into fresh memory that is not cleared first (as the blob store does).
void BM_StrictDecoderIntoFreshBuffer(benchmark::State& state) {
  const std::string& text = encodedText();
  for (auto _ : state) {
    const std::size_t size = qv::common::decodedBase64Size(text).value_or(0);
    auto bytes = std::make_unique_for_overwrite<char[]>(size);
    const bool ok = qv::common::decodeBase64StrictInto(text, bytes.get());
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// The portable path alone (what a processor without SSSE3 runs), into the same kind of memory.
void BM_StrictDecoderPortable(benchmark::State& state) {
  const std::string& text = encodedText();
  for (auto _ : state) {
    const std::size_t size = qv::common::decodedBase64Size(text).value_or(0);
    auto bytes = std::make_unique_for_overwrite<char[]>(size);
    const bool ok = qv::common::decodeBase64StrictIntoPortable(text, bytes.get());
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_GLibLenientDecoder(benchmark::State& state) {
  const std::string& text = encodedText();
  for (auto _ : state) {
    gsize length = 0;
    guchar* decoded = g_base64_decode(text.c_str(), &length);
    benchmark::DoNotOptimize(decoded);
    g_free(decoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_CopyOfTheText(benchmark::State& state) {
  const std::string& text = encodedText();
  for (auto _ : state) {
    std::string copy(text.size() / 4 * 3, '\0');
    std::memcpy(copy.data(), text.data(), copy.size());
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

}  // namespace

BENCHMARK(BM_StrictDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictDecoderIntoFreshBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictDecoderPortable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GLibLenientDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyOfTheText)->Unit(benchmark::kMillisecond);
int main(int argc, char** argv) {
  return qv::bench::runWithRatios(argc, argv,
                                  {{"BM_StrictDecoder", "BM_GLibLenientDecoder"},
                                   {"BM_StrictDecoder", "BM_CopyOfTheText"},
                                   {"BM_StrictDecoderIntoFreshBuffer", "BM_CopyOfTheText"},
                                   {"BM_StrictDecoderPortable", "BM_CopyOfTheText"}});
}
