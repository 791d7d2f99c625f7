// Body building against a plain memcpy of the same bytes, in one run.
//   build/bench/multipart_body_bench
// Both copy a 50 MB file part into a freshly allocated buffer; the ratio of their bytes_per_second
// is the figure (target: body at least 0.5x memcpy, 1.5 GB/s). A reserved body of this size asks
// for huge pages, so it faults far less than the plain malloc+memcpy; the copy into a warm buffer
// shows the machine's copy speed without faults.
#include "upload/multipart_body.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t kFileBytes = 50 * 1024 * 1024;

const std::string& fileBytes() {
  static const std::string bytes = [] {
    std::string data(kFileBytes, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
    return data;
  }();
  return bytes;
}

void BM_MemcpyIntoFreshBuffer(benchmark::State& state) {
  const std::string& data = fileBytes();
  for (auto _ : state) {
    char* buffer = static_cast<char*>(std::malloc(data.size()));
    std::memcpy(buffer, data.data(), data.size());
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
    std::free(buffer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// The machine's copy speed without page faults, for reading the figures above.
void BM_MemcpyIntoWarmBuffer(benchmark::State& state) {
  const std::string& data = fileBytes();
  std::string buffer(data.size(), '\0');
  for (auto _ : state) {
    std::memcpy(buffer.data(), data.data(), data.size());
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_BuildOriginalBody(benchmark::State& state) {
  const std::string& data = fileBytes();
  for (auto _ : state) {
    qv::upload::MultipartBody body;
    body.reserve(qv::upload::filePartSize(8, 8, data.size(), 9) + 3 * qv::upload::fieldPartSize(10, 40) +
                 qv::upload::kClosingDelimiterSize);
    body.appendField("event_slug", "dugun-2026");
    body.appendField("photo_id", "42");
    body.appendField("machine_id", "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    body.appendFile("original", "orig.png", data, "image/png");
    body.appendClosingDelimiter();
    benchmark::DoNotOptimize(body.bytes().data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_BuildBodyWithoutReserve(benchmark::State& state) {
  const std::string& data = fileBytes();
  for (auto _ : state) {
    qv::upload::MultipartBody body;
    body.appendField("event_slug", "dugun-2026");
    body.appendFile("original", "orig.jpg", data);
    body.appendClosingDelimiter();
    benchmark::DoNotOptimize(body.bytes().data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// Interleaved repetitions so that a noisy neighbour hits both sides alike.
BENCHMARK(BM_MemcpyIntoFreshBuffer)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_MemcpyIntoWarmBuffer)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_BuildOriginalBody)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_BuildBodyWithoutReserve)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
