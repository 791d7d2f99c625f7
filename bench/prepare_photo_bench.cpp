// Preparing one 24-megapixel JPEG into slide (2560 px) and preview (1600 px): the station's
// preparePhoto (one decode, shrink-on-load, both JPEGs, the two blob files written durably) against
// two runs of `vipsthumbnail` (2560 and 1600, each a process of its own, start included) and against
// ImageMagick's `convert` making both sizes from one decode. Rounds alternate their order; the
// figures are medians and ratios of this same run. Then the station process's peak memory growth
// while two such photos are prepared at once, against one `vipsthumbnail` run's peak. Last, a
// flood: fresh children prepare the same photo again and again through the worker pool, two at a
// time as the page asks, once with the C library's memory defaults and once with the station's own
// (large buffers mapped apart, freed memory handed back after each photo); what each keeps
// resident afterwards.
//
// Usage: prepare_photo_bench [rounds=7] [photo.jpg] [flood=30]   (no display needed)

#include "common/memory_release.h"
#include "common/worker_pool.h"
#include "prepare/photo_prepare_vips.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <semaphore>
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
  std::fflush(stdout);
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

// In a fresh child: `count` photos prepared on the worker pool, two in flight at a time. Prints the
// resident memory before, at its peak (sampled every 20 ms) and two seconds after the last photo
// (with the station's settings: after the memory was handed back, as the station does once no
// photo came for that long), and the CPU time per photo.
void floodChild(const char* name, bool stationSettings, const fs::path& blobs, const fs::path& photo, int count) {
  if (stationSettings) qv::common::keepFreedMemoryForReuse();
  qv::prepare::preparePhoto(blobs, {photo.string(), "warm"});
  if (stationSettings) qv::common::returnFreedMemory();
  struct rusage startUsage {};
  getrusage(RUSAGE_SELF, &startUsage);
  const long before = currentRssKb();
  long peak = before;
  std::counting_semaphore<2> inFlight(2);
  std::atomic<int> done{0};
  for (int i = 0; i < count; ++i) {
    inFlight.acquire();
    qv::common::runInWorker([&, i] {
      qv::prepare::preparePhoto(blobs, {photo.string(), "f" + std::to_string(i)});
      ++done;
      inFlight.release();
    });
    peak = std::max(peak, currentRssKb());
  }
  while (done < count) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    peak = std::max(peak, currentRssKb());
  }
  struct rusage endUsage {};
  getrusage(RUSAGE_SELF, &endUsage);
  const auto cpuMs = [](const struct rusage& u) {
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
  };
  std::this_thread::sleep_for(std::chrono::seconds(2));
  if (stationSettings) qv::common::returnFreedMemory();
  const long after = currentRssKb();
  std::printf("%-28s before %4.0f MB, peak %4.0f MB, after %4.0f MB: %+5.0f MB kept; CPU %.0f ms per photo\n", name,
              before / 1024.0, peak / 1024.0, after / 1024.0, (after - before) / 1024.0,
              (cpuMs(endUsage) - cpuMs(startUsage)) / count);
  std::fflush(stdout);
}

}  // namespace

// A fresh process prepares two photos at once; its peak RSS above what it held before.
void twoAtOnceChild(const fs::path& blobs, const fs::path& photo) {
  qv::prepare::preparePhoto(blobs, {photo.string(), "warm"});  // libvips loaded in both figures
  const long before = currentRssKb();
  std::thread a([&] { qv::prepare::preparePhoto(blobs, {photo.string(), "m1"}); });
  std::thread b([&] { qv::prepare::preparePhoto(blobs, {photo.string(), "m2"}); });
  a.join();
  b.join();
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("\nstation process preparing two 24 MP photos at once: peak RSS %.0f MB, %.0f MB above its RSS before\n",
              usage.ru_maxrss / 1024.0, (usage.ru_maxrss - before) / 1024.0);
}

int childMain(const std::string& role, const fs::path& photo, const fs::path& work, int flood) {
  if (role == "--child=two-at-once") {
    twoAtOnceChild(work / "queue_blobs", photo);
  } else {
    const bool station = role == "--child=flood-station";
    floodChild(station ? "station's memory settings:" : "C library defaults:", station, work / "queue_blobs", photo,
               flood);
  }
  std::fflush(stdout);
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]).rfind("--child=", 0) == 0) {
    return childMain(argv[1], argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 30);
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const int flood = argc > 3 ? std::max(1, std::atoi(argv[3])) : 30;
  qv::common::keepFreedMemoryForReuse();  // as the station sets it at start
  fs::path photo =
      argc > 2 ? fs::path(argv[2]) : fs::path(QV_BINARY_DIR) / "bench" / "live_event_photos" / "p24_6000x4000.jpg";
  const fs::path work = fs::temp_directory_path() / ("qv-prepare-bench-" + std::to_string(getpid()));
  fs::create_directories(work / "queue_blobs");
  if (!fs::exists(photo)) {
    // The live event benchmark's photo: a demo scene scaled up with film grain, like a camera's file.
    fs::create_directories(photo.parent_path());
    runProgram({"convert", std::string(QV_SOURCE_DIR) + "/web/demo/demo_sample_1.jpg", "-resize", "6000x4000!", "-seed",
                "24", "-attenuate", "0.4", "+noise", "Gaussian", "-quality", "92", photo.string()});
  }
  std::printf("photo: %s (%.1f MB), %d rounds; load average at start:", photo.c_str(), fs::file_size(photo) / 1e6,
              rounds);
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
    const double a =
        runProgram({"vipsthumbnail", photo.string(), "-s", "2560", "-o", (work / "v2560.jpg[Q=86,strip]").string()})
            .first;
    const double b =
        runProgram({"vipsthumbnail", photo.string(), "-s", "1600", "-o", (work / "v1600.jpg[Q=82,strip]").string()})
            .first;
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
  std::printf(
      "\nmedians: station preparePhoto %.0f ms, vipsthumbnail 2560 + 1600 (two processes) %.0f ms, "
      "convert both from one decode %.0f ms\n",
      s, v, c);
  std::vector<double> perRoundVips, perRoundConvert;
  for (int r = 0; r < rounds; ++r) {
    perRoundVips.push_back(station[r] / vips[r]);
    perRoundConvert.push_back(station[r] / convert[r]);
  }
  std::printf("ratio station / vipsthumbnail x2: %.2fx (median of per-round ratios %.2fx; target at most 1.1x)\n",
              s / v, median(perRoundVips));
  std::printf("ratio station / convert:          %.2fx (median of per-round ratios %.2fx; target at most 0.3x)\n",
              s / c, median(perRoundConvert));

  // Memory: fresh processes of this program (libvips' thread pool does not survive a fork).
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  runProgram({self, "--child=two-at-once", photo.string(), work.string()});
  const long vipsPeak =
      runProgram({"vipsthumbnail", photo.string(), "-s", "2560", "-o", (work / "m.jpg").string()}).second;
  const long convertPeak =
      runProgram({"convert", photo.string(), "-resize", "2560x2560>", (work / "m2.jpg").string()}).second;
  std::printf("one vipsthumbnail run: peak RSS %.0f MB; one convert run: peak RSS %.0f MB\n", vipsPeak / 1024.0,
              convertPeak / 1024.0);
  std::printf("\nflood of %d photos through the worker pool, two at a time, each in a fresh process:\n", flood);
  for (const char* child : {"--child=flood-defaults", "--child=flood-station"}) {
    runProgram({self, child, photo.string(), work.string(), std::to_string(flood)});
  }
  std::printf("(shared machine: compare the ratios of this run, not the times of another)\n");
  fs::remove_all(work);
  return 0;
}
