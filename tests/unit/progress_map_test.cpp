/*
 * Covers the way from bytes sent to a progress event on the page. SendProgress adds up chunks and
 * decides when a report is due; UploadProgressMap ties a task number to the page's upload id and
 * builds the script for an event. A task has to be registered before its events and yields none
 * after its removal.
 */
#include "upload/progress_map.h"
#include "upload/send_progress.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using qv::upload::SendProgress;
using qv::upload::UploadProgressMap;

TEST(UploadProgress, ScriptCallsTheHookWithTheIdAsALiteral) {
  EXPECT_EQ(qv::upload::uploadProgressScript("up-1", 0, 5000),
            "window.__qvUploadProgress && window.__qvUploadProgress(\"up-1\", 0, 5000);");
  // Quotes, backslashes and line breaks in the id must be escaped, or they would end the literal
  // and break the script. The numbers are above 4294967295, so a 32-bit count anywhere on the way
  // would show.
  EXPECT_EQ(qv::upload::uploadProgressScript("a\"b\\c\nd", 123456789012, 987654321098),
            "window.__qvUploadProgress && window.__qvUploadProgress(\"a\\\"b\\\\c\\nd\", 123456789012, "
            "987654321098);");
}

TEST(UploadProgressMap, EmptyUploadIdRegistersNothing) {
  UploadProgressMap map;
  map.registerUploadTask(1, "");
  EXPECT_FALSE(map.uploadIdFor(1));
  EXPECT_FALSE(map.progressEventScript(1, 10, 100));
  map.removeTask(1);  // absent: nothing happens
  EXPECT_FALSE(map.uploadIdFor(1));
}

// Zero bytes sent is a valid event, but a total of 0 or -1 gives none, as no share of it can be
// worked out.
TEST(UploadProgressMap, EventsOnlyForRegisteredTasksWithAPositiveTotal) {
  UploadProgressMap map;
  map.registerUploadTask(7, "photo-7");
  EXPECT_EQ(map.progressEventScript(7, 0, 100),
            "window.__qvUploadProgress && window.__qvUploadProgress(\"photo-7\", 0, 100);");
  EXPECT_FALSE(map.progressEventScript(7, 10, 0));
  EXPECT_FALSE(map.progressEventScript(7, 10, -1));
  EXPECT_FALSE(map.progressEventScript(8, 10, 100));
}

// The map is keyed by task, not by upload id: task 1 keeps just its latest id, and removing it
// leaves task 2 alone although both carried "second".
TEST(UploadProgressMap, RegisteringAgainReplacesAndTasksAreIndependent) {
  UploadProgressMap map;
  map.registerUploadTask(1, "first");
  map.registerUploadTask(1, "second");
  EXPECT_EQ(map.uploadIdFor(1), "second");
  map.registerUploadTask(2, "second");  // two tasks under one upload id
  map.removeTask(1);
  EXPECT_FALSE(map.uploadIdFor(1));
  EXPECT_EQ(map.uploadIdFor(2), "second");
}

TEST(UploadProgressMap, LateCallbackAfterRemovalGivesNoEvent) {
  UploadProgressMap map;
  map.registerUploadTask(3, "late");
  // Shows that the task did give events, so the silence below comes from the removal.
  ASSERT_TRUE(map.progressEventScript(3, 50, 100));
  map.removeTask(3);
  EXPECT_FALSE(map.progressEventScript(3, 100, 100));
}

TEST(UploadProgressMap, ConcurrentRegistrationsAndLookupsStayConsistent) {
  UploadProgressMap map;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&map, t] {
      for (qv::upload::TaskId i = 0; i < 2000; ++i) {
        // Each thread has its own range, 0 to 1999, 10000 to 11999 and so on. No thread touches
        // another's id, so the lookup must find exactly what was just stored, while the map itself
        // is shared.
        const qv::upload::TaskId id = t * 10000 + i;
        map.registerUploadTask(id, "u" + std::to_string(id));
        EXPECT_EQ(map.uploadIdFor(id), "u" + std::to_string(id));
        map.removeTask(id);
      }
    });
  }
  // All threads must be finished before the last lookup, and before the map they refer to is
  // destroyed.
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(map.uploadIdFor(0));
}

// With a step of 300, the sums 100 and 200 stay silent and 300 reports. 550 is only 250 further
// on, 600 reports, and 999 is 399 further. The last byte adds just 1 but completes the body, so it
// is reported regardless of the step.
TEST(SendProgress, ReportsFollowTheDataAndEndAtTheBodyLength) {
  SendProgress progress(1000, 300);
  std::vector<std::int64_t> reported;
  for (const std::uint64_t chunk : {100u, 0u, 100u, 100u, 0u, 250u, 50u, 399u, 1u}) {
    if (progress.addChunk(chunk)) reported.push_back(progress.sent());
  }
  EXPECT_EQ(reported, (std::vector<std::int64_t>{300, 600, 999, 1000}));
  EXPECT_EQ(progress.sent(), 1000);
}

TEST(SendProgress, ZeroChunksAreNeverReported) {
  SendProgress progress(10, 1);
  EXPECT_FALSE(progress.addChunk(0));
  EXPECT_TRUE(progress.addChunk(1));
  EXPECT_FALSE(progress.addChunk(0));
}

// Small chunks must not flood the page: 20 MiB takes 20480 calls at 1024 bytes and 320 at 65536,
// yet both give the same number of reports. The exact equality needs a default step that is a
// whole multiple of every chunk size.
TEST(SendProgress, EventCountIsProportionalToTheData) {
  const std::int64_t body = 20 * 1024 * 1024;
  for (const std::uint64_t chunk : {1024u, 8192u, 65536u}) {
    SendProgress progress(body);
    int reports = 0;
    for (std::int64_t sent = 0; sent < body; sent += chunk) reports += progress.addChunk(chunk) ? 1 : 0;
    EXPECT_EQ(reports, body / SendProgress::kDefaultStepBytes) << "chunk " << chunk;
  }
}

// Restart has to clear the mark of the last report along with the sum. If the mark stayed at 60,
// the 10 bytes sent afterwards would not reach the next step.
TEST(SendProgress, RestartCountsFromTheBeginningAgain) {
  SendProgress progress(100, 10);
  EXPECT_TRUE(progress.addChunk(60));
  progress.restart();
  EXPECT_TRUE(progress.addChunk(10));
  EXPECT_EQ(progress.sent(), 10);
}

}  // namespace
