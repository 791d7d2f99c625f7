#include "common/idle_release.h"

#include <utility>

namespace qv::common {

IdleRelease::IdleRelease(std::chrono::milliseconds quiet, Schedule schedule, std::function<void()> release)
    : quiet_(quiet), schedule_(std::move(schedule)), release_(std::move(release)) {}

void IdleRelease::started() {
  std::lock_guard lock(mutex_);
  ++inFlight_;  // a release already scheduled finds work in flight, or a newer last finish
}

void IdleRelease::finished() {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (inFlight_ == 0) return;  // nothing was started
    if (--inFlight_ > 0) return;
    generation = ++generation_;
  }
  schedule_(quiet_, [this, generation] { expire(generation); });
}

void IdleRelease::expire(std::uint64_t generation) {
  {
    std::lock_guard lock(mutex_);
    if (inFlight_ > 0 || generation != generation_) return;
  }
  release_();
}

}  // namespace qv::common
