// "scanHotFolder" from the folder to the reply script, against
// `find DIR -maxdepth 1 -type f -size +4096c` over the same folder, at 1k, 10k, 20k and 100k entries.
#include "bench_ratio.h"
#include "bridge/reply_script.h"
#include "hotfolder/hot_folder_scan.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

void makeFile(const fs::path& path, off_t size) {
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0) return;
  if (ftruncate(fd, size) != 0) perror("ftruncate");
  close(fd);
}

// A folder of `entries` entries: three in four are photos that qualify, the rest hidden files,
// other extensions, small photos and sub-folders.
const fs::path& folderOf(int entries) {
  static std::map<int, fs::path> folders;
  auto& folder = folders[entries];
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

void BM_ScanToReplyScript(benchmark::State& state) {
  const std::string folder = folderOf(static_cast<int>(state.range(0))).string();
  std::size_t files = 0;
  for (auto _ : state) {
    const auto found = qv::hotfolder::scanHotFolder(folder);
    auto script = qv::bridge::replyScript("scan-1", qv::hotfolder::scanReplyPayload(found));
    files = found.size();
    benchmark::DoNotOptimize(script);
  }
  state.counters["files"] = static_cast<double>(files);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FindBaseline(benchmark::State& state) {
  const std::string folder = folderOf(static_cast<int>(state.range(0))).string();
  for (auto _ : state) {
    gchar* out = nullptr;
    gint status = 0;
    const gchar* argv[] = {"find", folder.c_str(), "-maxdepth", "1", "-type", "f", "-size", "+4096c", nullptr};
    g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr,
                 &status, nullptr);
    benchmark::DoNotOptimize(out);
    g_free(out);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_ScanToReplyScript)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FindBaseline)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const char* n : {"1000", "10000", "20000", "100000"}) {
    pairs.emplace_back(std::string("BM_ScanToReplyScript/") + n + "/real_time",
                       std::string("BM_FindBaseline/") + n + "/real_time");
  }
  return qv::bench::runWithRatios(argc, argv, pairs);
}
