#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace qv::common {

// Runs `release` once work has stopped: when the last piece of work in flight finishes and no new
// one starts for `quiet`. A burst of photos keeps its memory from one photo to the next; it is
// handed back once the burst is over.
class IdleRelease {
 public:
  // Runs `task` after `delay`, on any thread.
  using Schedule = std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;

  IdleRelease(std::chrono::milliseconds quiet, Schedule schedule, std::function<void()> release);

  void started();   // a piece of work was accepted
  void finished();  // ... and is done

 private:
  void expire(std::uint64_t generation);

  const std::chrono::milliseconds quiet_;
  const Schedule schedule_;
  const std::function<void()> release_;
  std::mutex mutex_;
  int inFlight_ = 0;
  std::uint64_t generation_ = 0;  // moves on with every last finish: older releases are stale
};

}  // namespace qv::common
