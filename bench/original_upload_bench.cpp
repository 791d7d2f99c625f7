// A 200 MB original over loopback to the reference service: the station's command (worker, body,
// upload session) against `curl -F original=@file` to the same service, alternating, in one run.
//   build/bench/original_upload_bench [megabytes] [rounds]
// Prints the median wall times and their ratio (target: at most 1.2x), and the peak resident memory
// the station added during its uploads against the file's size (target: at most 2.2x).
#include "bridge/dispatcher.h"
#include "upload/upload_commands_soup.h"
#include "upload_bench_support.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Keeps the last reply and counts the progress events the commands post.
class WaitingChannel final : public qv::bridge::ScriptChannel {
 public:
  // Called for replies and progress events alike. A progress event only updates the counters and
  // times and returns early, so it neither wakes the waiter nor passes for a reply.
  void post(std::string script) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (script.rfind("window.__qvUploadProgress", 0) == 0) {
      // The old count is compared with the snapshot taken by markStart. With 12 events so far the
      // snapshot is 12, so the next event matches and sets the time, and the one after it sees 13
      // and leaves it alone.
      if (events_++ == firstEventCount_) firstEvent_ = Clock::now();
      lastEvent_ = Clock::now();
      return;
    }
    // Only the newest reply is kept, so a caller has to collect each one before it dispatches the
    // next command.
    last_ = std::move(script);
    ++replies_;
    posted_.notify_all();
  }
  // `count` is the running total of replies since the channel was made, not a number of new ones.
  // A reply that arrives before the wait begins is therefore not missed. There is no timeout.
  std::string waitReply(int count) {
    std::unique_lock<std::mutex> guard(lock_);
    posted_.wait(guard, [&] { return replies_ >= count; });
    return last_;
  }
  int events() {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }
  // Marks the start of an upload: the next event is its first.
  void markStart() {
    std::lock_guard<std::mutex> guard(lock_);
    firstEventCount_ = events_;
  }
  // Seconds from `started` to the upload's first and last progress event.
  std::pair<double, double> eventTimes(Clock::time_point started) {
    // The times mean something only if an event has arrived since markStart; otherwise they still
    // hold an earlier upload's values.
    std::lock_guard<std::mutex> guard(lock_);
    return {std::chrono::duration<double>(firstEvent_ - started).count(),
            std::chrono::duration<double>(lastEvent_ - started).count()};
  }

 private:
  std::mutex lock_;
  std::condition_variable posted_;
  std::string last_;
  int replies_ = 0;
  int events_ = 0;
  int firstEventCount_ = 0;
  Clock::time_point firstEvent_, lastEvent_;
};

// Cuts the JSON argument out of a reply script. In `f("p", {"ok":true});`, 20 characters long, the
// first ", " is at 5, so the text starts at 7 and runs for 20 - 5 - 4 = 11 characters, which drops
// the closing ");". The request id must not contain ", " itself. Malformed JSON gives a discarded
// value instead of an exception.
json replyPayload(const std::string& script) {
  const auto open = script.find(", ");
  return json::parse(script.substr(open + 2, script.size() - open - 4), nullptr, false);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 200;
  // Rounds that count, without the warm-up. Text that is not a number reads as 0 and is raised to
  // 1, so the medians have at least one sample.
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;
  const auto work = qv::testing::makeTempDir("qv-bench-XXXXXX");
  qv::bench::ServiceProcess service(work);

  std::filesystem::create_directories(work / "root" / "queue_blobs");
  qv::bridge::Services services;
  services.storageRoot = [root = work / "root"] { return root; };
  // Shared with the dispatcher; main keeps its own reference to wait for replies and read the
  // event counters.
  auto channel = std::make_shared<WaitingChannel>();
  qv::bridge::Dispatcher dispatcher(channel);
  qv::upload::UploadSession session;
  qv::upload::registerUploadCommands(dispatcher, session, services);
  // Raised once per dispatched command, to stay in step with the channel's running total: the
  // photo is reply 1, the warm-up upload reply 2.
  int replies = 0;

  // A photo for the originals to belong to.
  qv::bench::randomFile(work / "root" / "queue_blobs" / "b_prev.jpg", 1000, 1);
  qv::bench::randomFile(work / "root" / "queue_blobs" / "b_slide.jpg", 1000, 2);
  dispatcher.dispatch({{"reqId", "p"},
                       {"cmd", "uploadStage1"},
                       {"apiUrl", service.apiUrl()},
                       {"eventSlug", "bench"},
                       {"machineId", "M"},
                       {"previewFile", (work / "root" / "queue_blobs" / "b_prev.jpg").string()},
                       {"slideFile", (work / "root" / "queue_blobs" / "b_slide.jpg").string()},
                       {"facesJson", "[]"},
                       {"localFilename", "x.jpg"}});
  const json photo = replyPayload(channel->waitReply(++replies));
  if (photo.value("ok", false) != true) {
    std::fprintf(stderr, "no photo: %s\n", photo.dump().c_str());
    return 1;
  }
  // Both sides upload their original to this one photo, so the service gets the same form fields
  // from each.
  const std::int64_t photoId = photo["photo_id"];

  const auto file = work / "original.png";
  const std::size_t fileSize = qv::bench::randomFile(file, megabytes * 1024 * 1024, 3).size();

  std::vector<double> station, curl, addedPeakMb;
  int eventsPerUpload = 0;
  struct StationRun {
    double seconds, firstEvent, lastEvent, addedPeakMb;
  };
  // The station's command, end to end: worker reads and builds, the upload thread sends.
  auto runStation = [&]() -> std::optional<StationRun> {
    // The peak is reset before the baseline is read, so the high-water mark read later belongs to
    // this upload and not to an earlier one.
    qv::bench::resetPeakMemory();
    const long baseKb = qv::bench::statusKb("VmRSS");
    const int eventsBefore = channel->events();
    // Has to precede the dispatch, because the first event may come from another thread at any
    // moment after it.
    channel->markStart();
    const auto started = Clock::now();
    dispatcher.dispatch({{"reqId", "o"},
                         {"cmd", "uploadOriginalHighRes"},
                         {"apiUrl", service.apiUrl()},
                         {"eventSlug", "bench"},
                         {"machineId", "M"},
                         {"photoId", photoId},
                         {"localPath", file.string()},
                         {"uploadId", "u"}});
    const json reply = replyPayload(channel->waitReply(++replies));
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // Read after the clock has stopped, so the measurement is not part of the upload's time.
    const long peakKb = qv::bench::statusKb("VmHWM");
    if (reply.value("ok", false) != true) {
      std::fprintf(stderr, "station upload failed: %s\n", reply.dump().c_str());
      return std::nullopt;
    }
    // Overwritten by each run, so the figure printed at the end is the last round's.
    eventsPerUpload = channel->events() - eventsBefore;
    const auto [firstEvent, lastEvent] = channel->eventTimes(started);
    // Kilobytes to megabytes: a baseline of 60000 and a peak of 480000 give 420000 / 1024 = 410.2
    // MB added.
    return StationRun{seconds, firstEvent, lastEvent, (peakKb - baseKb) / 1024.0};
  };
  // The time includes starting the curl process, whereas the station is already running when its
  // clock starts.
  auto runCurl = [&]() -> std::optional<double> {
    const auto started = Clock::now();
    const int status =
        qv::bench::runProcess({"curl", "-s", "-o", "/dev/null", "-H", "X-QV-Machine: M", "-F", "event_slug=bench", "-F",
                               "photo_id=" + std::to_string(photoId), "-F", "machine_id=M", "-F",
                               "original=@" + file.string(), service.apiUrl() + "?action=upload_highres_original"});
    if (status != 0) {
      std::fprintf(stderr, "curl failed: %d\n", status);
      return std::nullopt;
    }
    return std::chrono::duration<double>(Clock::now() - started).count();
  };

  std::vector<double> pairedRatios;
  // Runs one pair more than asked: 8 rounds make 9 pairs, and round 0 is thrown away below.
  for (int round = 0; round <= rounds; ++round) {
    // The order alternates, so neither side always follows the other's disk writes at the service.
    std::optional<StationRun> stationRun;
    std::optional<double> curlSeconds;
    if (round % 2) {
      curlSeconds = runCurl();
      stationRun = runStation();
    } else {
      stationRun = runStation();
      curlSeconds = runCurl();
    }
    if (!stationRun || !curlSeconds) return 1;
    if (round == 0) continue;  // warm-up: page cache, connections, allocator
    station.push_back(stationRun->seconds);
    curl.push_back(*curlSeconds);
    addedPeakMb.push_back(stationRun->addedPeakMb);
    // Dividing within a round compares two uploads made right after each other, so a slow spell of
    // the machine weighs on both.
    pairedRatios.push_back(stationRun->seconds / *curlSeconds);
    std::printf(
        "round %d (%s first): station %.3f s (first byte sent at %.3f s, last at %.3f s), curl %.3f s, station peak "
        "RSS added %.1f MB\n",
        round, round % 2 ? "curl" : "station", stationRun->seconds, stationRun->firstEvent, stationRun->lastEvent,
        *curlSeconds, stationRun->addedPeakMb);
  }
  const double fileMb = fileSize / (1024.0 * 1024.0);
  // The ratio of medians can differ from the median of ratios. Station times 2, 3, 4 and curl
  // times 1, 3, 2 give 3 / 2 = 1.5 here, but the rounds' own ratios 2, 1, 2 have the median 2.
  const double stationMedian = qv::bench::median(station);
  const double curlMedian = qv::bench::median(curl);
  std::printf("original upload, %.0f MB file: station %.3f s, curl -F %.3f s, ratio %.2fx (target <= 1.2x)\n", fileMb,
              stationMedian, curlMedian, stationMedian / curlMedian);
  std::printf("median of the per-round ratios: %.2fx\n", qv::bench::median(pairedRatios));
  std::printf("peak resident memory added: %.1f MB = %.2fx the file (target <= 2.2x)\n", qv::bench::median(addedPeakMb),
              qv::bench::median(addedPeakMb) / fileMb);
  std::printf("progress events per upload: %d (%.1f per MB)\n", eventsPerUpload, eventsPerUpload / fileMb);
  std::filesystem::remove_all(work);
  return 0;
}
