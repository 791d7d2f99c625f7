#include "common/worker_pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <glib.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

int niceOfThisThread() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

// The background pool runs two items at once, first given first, below the caller's priority.
TEST(BackgroundPool, RunsTwoAtOnceInOrderAtLowerPriority) {
  std::mutex m;
  std::condition_variable changed;
  int running = 0, mostAtOnce = 0;
  bool released = false;
  std::vector<int> started, nices;
  constexpr int kItems = 4;
  for (int i = 0; i < kItems; ++i) {
    qv::common::runInBackground([&, i] {
      std::unique_lock lock(m);
      started.push_back(i);
      nices.push_back(niceOfThisThread());
      mostAtOnce = std::max(mostAtOnce, ++running);
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
      --running;
      changed.notify_all();
    });
  }
  std::unique_lock lock(m);
  ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return running == 2; }));
  // A third item would have started by now if the pool let it.
  changed.wait_for(lock, 200ms, [&] { return running > 2; });
  EXPECT_EQ(running, 2);
  released = true;
  changed.notify_all();
  ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return started.size() == kItems && running == 0; }));
  EXPECT_EQ(mostAtOnce, 2);
  // The first two given are the two that ran first (which of them began first is the threads' race).
  std::sort(started.begin(), started.begin() + 2);
  std::sort(started.begin() + 2, started.end());
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3}));
  const int expected = std::min(19, niceOfThisThread() + qv::common::kBackgroundNice);
  for (int nice : nices) EXPECT_EQ(nice, expected);
}

TEST(BackgroundPool, DelayedWorkRunsOffTheMainThreadOnceTheMainLoopsTimerFires) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const std::thread::id mainThread = std::this_thread::get_id();
  std::atomic<bool> offMain{false};
  const auto start = std::chrono::steady_clock::now();
  qv::common::runInBackgroundAfter(std::chrono::milliseconds(300), [&] {
    offMain = std::this_thread::get_id() != mainThread;
    g_main_loop_quit(loop);
  });
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  EXPECT_TRUE(offMain);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

}  // namespace
