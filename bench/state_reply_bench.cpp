// The native side of "getSystemState" with large state files, without the engine: the real
// dispatcher and command turning the four files into the reply script, against reading the same
// bytes, and against a leaner form of the same answer (check each file's nesting and syntax
// without building a document, drop the whitespace, splice the texts into the script). Bytes/s
// per size shows whether the cost grows with the files' size and how much of it is the
// document model.
//
//   build/bench/state_reply_bench [--benchmark_repetitions=5]

#include "bridge/dispatcher.h"
#include "bridge/reply_script.h"
#include "bridge/state_commands.h"
#include "common/atomic_file.h"
#include "common/json_access.h"
#include "state_files_fixture.h"

#include <benchmark/benchmark.h>
#include <glib.h>
#include <condition_variable>
#include <mutex>

#include <map>

namespace {

using namespace qv;
using namespace qv::bench;

constexpr const char* kFiles[] = {"config.json", "offline_queue.json", "local_originals_map.json",
                                  "processed_files.json"};

struct Fixture {
  std::filesystem::path root;
  size_t bytes = 0;
};

// One folder of state files per size, made once and removed at exit.
const Fixture& fixture(size_t bytesEach) {
  static std::map<size_t, Fixture> made;
  static const struct Cleanup {
    ~Cleanup() {
      std::error_code ignored;
      for (const auto& [size, f] : made) std::filesystem::remove_all(f.root.parent_path(), ignored);
    }
  } cleanup;
  auto found = made.find(bytesEach);
  if (found != made.end()) return found->second;
  gchar* dir = g_dir_make_tmp("qv-bench-state-XXXXXX", nullptr);
  Fixture f;
  f.root = std::filesystem::path(dir) / "Quorvel";
  g_free(dir);
  std::filesystem::create_directories(f.root);
  f.bytes = writeStateFiles(f.root, makeStateFiles(bytesEach));
  return made.emplace(bytesEach, f).first->second;
}

// The reply is written on the file queue's thread; the bench waits for each one.
class CapturingChannel : public bridge::ScriptChannel {
 public:
  void post(std::string script) override {
    std::lock_guard<std::mutex> guard(lock);
    last = std::move(script);
    ++count;
    posted.notify_all();
  }
  void waitFor(int replies) {
    std::unique_lock<std::mutex> guard(lock);
    posted.wait(guard, [&] { return count >= replies; });
  }
  std::mutex lock;
  std::condition_variable posted;
  std::string last;
  int count = 0;
};

void BM_ReadFiles(benchmark::State& state) {
  const Fixture& f = fixture(size_t(state.range(0)));
  for (auto _ : state) {
    for (const char* name : kFiles) {
      std::string bytes;
      common::readWholeFile((f.root / name).string(), bytes);
      benchmark::DoNotOptimize(bytes.data());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes));
}

void BM_StationGetSystemState(benchmark::State& state) {
  const Fixture& f = fixture(size_t(state.range(0)));
  bridge::Services services;
  services.storageRoot = [&f] { return f.root; };
  services.printers = [] { return bridge::PrinterList{}; };
  services.machineId = [] { return std::string("00000000-0000-0000-0000-000000000000"); };
  services.machineName = [] { return std::string("bench (Linux)"); };
  auto channel = std::make_shared<CapturingChannel>();
  bridge::Dispatcher dispatcher(channel);
  bridge::registerStateCommands(dispatcher, services);
  int replies = 0;
  for (auto _ : state) {
    dispatcher.dispatchText(R"({"reqId":"r1","cmd":"getSystemState"})");
    channel->waitFor(++replies);
    benchmark::DoNotOptimize(channel->last.data());
  }
  if (channel->last.size() < f.bytes / 2) state.SkipWithError("the reply does not carry the files");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes));
  state.counters["script_MB"] = double(channel->last.size()) / 1e6;
}

// Drops the whitespace outside strings: the compact form of a valid document.
void appendCompact(std::string& out, std::string_view text) {
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      out.push_back(c);
      if (c == '\\' && i + 1 < text.size())
        out.push_back(text[++i]);
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
      out.push_back(c);
    } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
      out.push_back(c);
    }
  }
}

void BM_ValidateAndSplice(benchmark::State& state) {
  const Fixture& f = fixture(size_t(state.range(0)));
  std::string script;
  for (auto _ : state) {
    script.clear();
    script.reserve(f.bytes);
    script.append(R"(window.__qvNativeReply && window.__qvNativeReply("r1", {"ok":true,"printers":[])");
    const char* members[] = {"config", "offlineQueue", "originalsMap", "processedFiles"};
    for (int i = 0; i < 4; ++i) {
      std::string bytes;
      common::readWholeFile((f.root / kFiles[i]).string(), bytes);
      const bool valid = common::jsonDepthWithin(bytes, common::kMaxJsonDepth) && nlohmann::json::accept(bytes);
      script.append(",\"").append(members[i]).append("\":");
      if (valid)
        appendCompact(script, bytes);
      else
        script.append(i == 1 ? "[]" : "{}");
    }
    script.append("});");
    benchmark::DoNotOptimize(script.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes));
  state.counters["script_MB"] = double(script.size()) / 1e6;
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t each : {625'000, 1'250'000, 2'500'000, 5'000'000}) b->Arg(each);
  b->Unit(benchmark::kMillisecond)->MinTime(0.5);
}

BENCHMARK(BM_ReadFiles)->Apply(sizes);
BENCHMARK(BM_StationGetSystemState)->Apply(sizes);
BENCHMARK(BM_ValidateAndSplice)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
