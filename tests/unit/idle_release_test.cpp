/*
 * Plays short event scripts against IdleRelease and counts the releases. The scheduler passed in
 * only stores each task and its delay, so time passes when the script says so and no test waits
 * two seconds.
 */
#include "common/idle_release.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A script of events: 's' a piece of work starts, 'f' one finishes, 't' the timers due so far go off.
struct Case {
  const char* script;
  int releases;
  const char* why;
};

TEST(IdleRelease, ReleasesOnlyOnceEverythingHasBeenQuietForTheWholeDelay) {
  const Case cases[] = {
      {"sft", 1, "one photo, then quiet"},
      {"sf", 0, "not before the quiet time has passed"},
      {"sfsft", 1, "the first timer is stale once another photo started: one release, after the last"},
      {"sfst", 0, "a photo in flight when the timer goes off"},
      {"sfstft", 1, "its own timer after it ends"},
      {"ssft", 0, "two in flight, one finished"},
      {"ssfft", 1, "both finished"},
      {"sftsft", 2, "two bursts, two releases"},
      {"ft", 0, "a finish without a start changes nothing"},
  };
  for (const auto& c : cases) {
    std::vector<std::function<void()>> due;
    std::vector<std::chrono::milliseconds> delays;
    int releases = 0;
    qv::common::IdleRelease release(
        2s,
        [&](std::chrono::milliseconds delay, std::function<void()> task) {
          delays.push_back(delay);
          due.push_back(std::move(task));
        },
        [&] { ++releases; });
    for (const char* event = c.script; *event; ++event) {
      if (*event == 's') release.started();
      if (*event == 'f') release.finished();
      if (*event == 't') {
        // The list is emptied before the tasks run, so a task that schedules another cannot
        // disturb this loop; the new one waits for the next 't'. In "sfsft" the timers of both
        // finishes go off here, and only the later one may release.
        auto now = std::move(due);
        due.clear();
        for (auto& task : now) task();
      }
    }
    EXPECT_EQ(releases, c.releases) << c.script << ": " << c.why;
    for (auto delay : delays) EXPECT_EQ(delay, 2000ms) << c.script;
  }
}

}  // namespace
