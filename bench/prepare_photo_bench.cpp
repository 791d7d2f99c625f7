// Preparing one 24-megapixel JPEG into slide (2560 px) and preview (1600 px): the station's
// preparePhoto (one decode, shrink-on-load, both JPEGs, the two blob files written durably) against
// two runs of `vipsthumbnail` (2560 and 1600, each a process of its own, start included) and against
// ImageMagick's `convert` making both sizes from one decode. Rounds alternate their order; the
// figures are medians and ratios of this same run. Then the station process's peak memory growth
// while two such photos are prepared at once, against one `vipsthumbnail` run's peak.
//
// Usage: prepare_photo_bench [rounds=7] [photo.jpg]   (no display needed)

#include "prepare/photo_prepare_vips.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

double nowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs a program, waits for it; its wall time in ms and its peak RSS in kB.
std::pair<double, long> runProgram(const std::vector<std::string>& argv) {
  const double t0 = nowMs();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  const double ms = nowMs() - t0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    std::exit(1);
  }
  return {ms, usage.ru_maxrss};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

long currentRssKb() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, rss = 0;
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
    std::fclose(f);
  }
  return rss * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  fs::path photo = argc > 2 ? fs::path(argv[2]) : fs::path(QV_BINARY_DIR) / "bench" / "live_event_photos" / "p24_6000x4000.jpg";
  const fs::path work = fs::temp_directory_path() / ("qv-prepare-bench-" + std::to_string(getpid()));
  fs::create_directories(work / "queue_blobs");
  if (!fs::exists(photo)) {
    // The live event benchmark's photo: a demo scene scaled up with film grain, like a camera's file.
    fs::create_directories(photo.parent_path());
    runProgram({"convert", std::string(QV_SOURCE_DIR) + "/web/demo/demo_sample_1.jpg", "-resize", "6000x4000!", "-seed",
                "24", "-attenuate", "0.4", "+noise", "Gaussian", "-quality", "92", photo.string()});
  }
  std::printf("photo: %s (%.1f MB), %d rounds; load average at start:", photo.c_str(),
              fs::file_size(photo) / 1e6, rounds);
  double loads[3] = {};
  if (getloadavg(loads, 3) > 0) std::printf(" %.2f", loads[0]);
  std::printf("\n");

  const qv::prepare::PrepareRequest request{photo.string(), "bench"};
  qv::prepare::preparePhoto(work / "queue_blobs", request);  // warm-up: libvips starts, the file is cached

  std::vector<double> station, vips, convert;
  const auto stationRound = [&] {
    const double t0 = nowMs();
    const auto reply = qv::prepare::preparePhoto(work / "queue_blobs", request);
    station.push_back(nowMs() - t0);
    if (reply["ok"] != true) {
      std::fprintf(stderr, "preparePhoto failed: %s\n", reply.dump().c_str());
      std::exit(1);
    }
  };
  const auto vipsRound = [&] {
    const double a = runProgram({"vipsthumbnail", photo.string(), "-s", "2560", "-o", (work / "v2560.jpg[Q=86,strip]").string()}).first;
    const double b = runProgram({"vipsthumbnail", photo.string(), "-s", "1600", "-o", (work / "v1600.jpg[Q=82,strip]").string()}).first;
    vips.push_back(a + b);
  };
  const auto convertRound = [&] {
    convert.push_back(runProgram({"convert", photo.string(), "-auto-orient", "-resize", "2560x2560>", "-quality", "86",
                                  "-write", (work / "c2560.jpg").string(), "-resize", "1600x1600>", "-quality", "82",
                                  (work / "c1600.jpg").string()})
                          .first);
  };
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      stationRound();
      vipsRound();
      convertRound();
    } else {
      convertRound();
      vipsRound();
      stationRound();
    }
    std::printf("round %d: station %.0f ms, vipsthumbnail x2 %.0f ms, convert both %.0f ms\n", r + 1, station.back(),
                vips.back(), convert.back());
  }
  const double s = median(station), v = median(vips), c = median(convert);
  std::printf("\nmedians: station preparePhoto %.0f ms, vipsthumbnail 2560 + 1600 (two processes) %.0f ms, "
              "convert both from one decode %.0f ms\n",
              s, v, c);
  std::vector<double> perRoundVips, perRoundConvert;
  for (int r = 0; r < rounds; ++r) {
    perRoundVips.push_back(station[r] / vips[r]);
    perRoundConvert.push_back(station[r] / convert[r]);
  }
  std::printf("ratio station / vipsthumbnail x2: %.2fx (median of per-round ratios %.2fx; target at most 1.1x)\n", s / v,
              median(perRoundVips));
  std::printf("ratio station / convert:          %.2fx (median of per-round ratios %.2fx; target at most 0.3x)\n", s / c,
              median(perRoundConvert));

  // Memory: a fresh child prepares two photos at once; its peak RSS above what it held before.
  const pid_t child = fork();
  if (child == 0) {
    qv::prepare::preparePhoto(work / "queue_blobs", {photo.string(), "warm"});  // libvips loaded in both figures
    const long before = currentRssKb();
    std::thread a([&] { qv::prepare::preparePhoto(work / "queue_blobs", {photo.string(), "m1"}); });
    std::thread b([&] { qv::prepare::preparePhoto(work / "queue_blobs", {photo.string(), "m2"}); });
    a.join();
    b.join();
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("\nstation process preparing two 24 MP photos at once: peak RSS %.0f MB, %.0f MB above its RSS before\n",
                usage.ru_maxrss / 1024.0, (usage.ru_maxrss - before) / 1024.0);
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const long vipsPeak = runProgram({"vipsthumbnail", photo.string(), "-s", "2560", "-o", (work / "m.jpg").string()}).second;
  const long convertPeak = runProgram({"convert", photo.string(), "-resize", "2560x2560>", (work / "m2.jpg").string()}).second;
  std::printf("one vipsthumbnail run: peak RSS %.0f MB; one convert run: peak RSS %.0f MB\n", vipsPeak / 1024.0,
              convertPeak / 1024.0);
  std::printf("(shared machine: compare the ratios of this run, not the times of another)\n");
  fs::remove_all(work);
  return 0;
}
