#include "app/web_view_script_channel_webkit.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <thread>

namespace qv::testing {
namespace {

// Scripts posted while the main thread is busy reach the page as one evaluation; each still runs
// on its own and in order.
TEST(ScriptChannel, BurstRunsInOrderAndAThrowingScriptDoesNotStopTheRest) {
  GuiHarness h;
  h.evalJs("window.__seen = []; true");
  auto channel = std::make_shared<app::WebViewScriptChannel>(h.webView());
  // All posted before the main loop runs again: they form one batch.
  channel->post("window.__seen.push('a');");
  channel->post("throw new Error('a failing page hook');");
  channel->post("window.__seen.push('c');");
  channel->post("window.__missingHook && window.__missingHook(1);");
  channel->post("window.__seen.push('e')");  // no closing semicolon
  ASSERT_TRUE(h.pumpUntil([&] { return h.evalJs("window.__seen.length") == 3; }));
  EXPECT_EQ(h.evalJs("window.__seen"), json({"a", "c", "e"}));

  // A lone script afterwards still runs.
  channel->post("window.__seen.push('f');");
  ASSERT_TRUE(h.pumpUntil([&] { return h.evalJs("window.__seen.length") == 4; }));
}

TEST(ScriptChannel, ScriptsFromManyThreadsKeepEachThreadsOrder) {
  GuiHarness h;
  h.evalJs("window.__seen = []; true");
  auto channel = std::make_shared<app::WebViewScriptChannel>(h.webView());
  constexpr int kThreads = 4;
  constexpr int kScripts = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&channel, t] {
      for (int i = 0; i < kScripts; ++i)
        channel->post("window.__seen.push([" + std::to_string(t) + "," + std::to_string(i) + "]);");
    });
  }
  // The main loop keeps running while the threads post, so batches of every size occur.
  ASSERT_TRUE(h.pumpUntil([&] { return h.evalJs("window.__seen.length") == kThreads * kScripts; }, 30000));
  for (auto& thread : threads) thread.join();
  const json seen = h.evalJs("window.__seen");
  std::vector<int> next(kThreads, 0);
  for (const auto& entry : seen) {
    const int t = entry[0];
    ASSERT_EQ(entry[1], next[t]) << "thread " << t;
    ++next[t];
  }
}

}  // namespace
}  // namespace qv::testing
