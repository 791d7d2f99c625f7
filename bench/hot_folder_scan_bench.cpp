// "scanHotFolder" from the request text to the reply script ready for the page (the real
// dispatcher, the worker pool, the scan and the reply), against
// `find DIR -maxdepth 1 -type f -size +4096c` over the same folder, at 1k, 10k, 20k and 100k
// entries. The two run alternately, size by size; the folders are removed at the end.
#include "bench_ratio.h"
#include "bridge/dispatcher.h"
#include "bridge/services.h"
#include "hotfolder/hot_folder_commands.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr int kSizes[] = {1000, 10000, 20000, 100000};

void makeFile(const fs::path& path, off_t size) {
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0) return;
  if (ftruncate(fd, size) != 0) perror("ftruncate");
  close(fd);
}

std::map<int, fs::path>& folders() {
  static std::map<int, fs::path> made;
  return made;
}

// A folder of `entries` entries: three in four are photos that qualify, the rest hidden files,
// other extensions, small photos and sub-folders.
const fs::path& folderOf(int entries) {
  auto& folder = folders()[entries];
  if (!folder.empty()) return folder;
  gchar* made = g_dir_make_tmp("qv-scan-bench-XXXXXX", nullptr);
  folder = made;
  g_free(made);
  for (int i = 0; i < entries; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 8) {
      case 4:
        makeFile(folder / (".hidden_" + n + ".jpg"), 9000);
        break;
      case 5:
        makeFile(folder / ("DOC_" + n + ".txt"), 9000);
        break;
      case 6:
        i % 16 == 6 ? makeFile(folder / ("SMALL_" + n + ".jpg"), 4000)
                    : (void)fs::create_directory(folder / ("dir_" + n + ".jpg"));
        break;
      case 7:
        makeFile(folder / ("DSC_" + n + ".JPG"), 7000 + i);
        break;
      default:
        makeFile(folder / ("IMG_" + n + ".jpg"), 5000 + i);
        break;
    }
  }
  return folder;
}

// Hands each reply script to the waiting benchmark thread, as the web view's channel would
// hand it to the main thread.
class WaitingChannel final : public qv::bridge::ScriptChannel {
 public:
  void post(std::string script) override {
    std::lock_guard<std::mutex> guard(lock_);
    script_ = std::move(script);
    posted_ = true;
    ready_.notify_all();
  }
  std::string take() {
    std::unique_lock<std::mutex> guard(lock_);
    ready_.wait(guard, [this] { return posted_; });
    posted_ = false;
    return std::move(script_);
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::string script_;
  bool posted_ = false;
};

std::size_t countOf(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

void scanRequestToReply(benchmark::State& state) {
  const std::string folder = folderOf(static_cast<int>(state.range(0))).string();
  auto channel = std::make_shared<WaitingChannel>();
  qv::bridge::Dispatcher dispatcher(channel);
  qv::bridge::Services services;
  qv::hotfolder::registerHotFolderCommands(dispatcher, services);
  const std::string request = nlohmann::json{{"reqId", "scan-1"}, {"cmd", "scanHotFolder"}, {"path", folder}}.dump();
  std::string script;
  for (auto _ : state) {
    dispatcher.dispatchText(request);
    script = channel->take();
    benchmark::DoNotOptimize(script);
  }
  state.counters["files"] = static_cast<double>(countOf(script, "\"sig\":"));
  state.counters["bytes"] = static_cast<double>(script.size());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void findBaseline(benchmark::State& state) {
  const std::string folder = folderOf(static_cast<int>(state.range(0))).string();
  std::size_t lines = 0;
  for (auto _ : state) {
    gchar* out = nullptr;
    gint status = 0;
    const gchar* argv[] = {"find", folder.c_str(), "-maxdepth", "1", "-type", "f", "-size", "+4096c", nullptr};
    g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr,
                 &status, nullptr);
    benchmark::DoNotOptimize(out);
    lines = out ? countOf(out, "\n") : 0;
    g_free(out);
  }
  state.counters["files"] = static_cast<double>(lines);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const int size : kSizes) {
    const std::string n = std::to_string(size);
    benchmark::RegisterBenchmark("BM_ScanRequestToReply", scanRequestToReply)
        ->Arg(size)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_FindBaseline", findBaseline)
        ->Arg(size)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    pairs.emplace_back("BM_ScanRequestToReply/" + n + "/real_time", "BM_FindBaseline/" + n + "/real_time");
  }
  const int status = qv::bench::runWithRatios(argc, argv, pairs);
  for (const auto& [size, folder] : folders()) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  return status;
}
