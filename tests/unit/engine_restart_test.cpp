/*
 * Checks two rules for a page whose engine died: whether to load it again, and under which URL.
 * The first keeps its state in a vector of death times owned by the caller, so each case starts
 * with an empty one and feeds its deaths in order.
 */
#include "app/engine_restart.h"

#include <gtest/gtest.h>

#include <optional>

namespace qv::testing {
namespace {

// The two lists run in parallel, one expected answer per death, so they must have the same length.
struct DeathCase {
  const char* name;
  std::vector<int64_t> deathsMs;  // the engine's deaths, in order
  std::vector<bool> reloads;      // what the rule answers at each
};

// The window is exactly 60000 ms, with its far end excluded: after deaths at 0 and 30000, one at
// 59999 is the third and stops the reloads, while at 60000 the first no longer counts and only two
// remain.
TEST(EngineRestart, ReloadsUntilThreeDeathsFallWithinAMinute) {
  const std::vector<DeathCase> cases = {
      {"one death", {1000}, {true}},
      {"two quick deaths", {1000, 2000}, {true, true}},
      {"the third within a minute stops", {1000, 2000, 3000}, {true, true, false}},
      {"the third just inside the minute", {0, 30000, 59999}, {true, true, false}},
      {"the first has left the minute", {0, 30000, 60000}, {true, true, true}},
      {"deaths a minute apart never stop", {0, 60000, 120000, 180000, 240000}, {true, true, true, true, true}},
      {"stopped, then quiet for a minute", {0, 1, 2, 70000}, {true, true, false, true}},
      {"a burst after a quiet spell", {0, 100000, 100500, 101000}, {true, true, true, false}},
  };
  for (const auto& c : cases) {
    std::vector<int64_t> recent;
    for (size_t i = 0; i < c.deathsMs.size(); ++i) {
      EXPECT_EQ(app::reloadAfterEngineDeath(recent, c.deathsMs[i]), c.reloads[i]) << c.name << ", death " << i + 1;
    }
  }
}

TEST(EngineRestart, OtherLimitsAndAClockThatWentBack) {
  std::vector<int64_t> recent;
  // With a limit of one death, the very first is already too many.
  const app::EngineDeathLimit once{1, 5000};
  EXPECT_FALSE(app::reloadAfterEngineDeath(recent, 10, once));
  // A death stamped after `now` (a clock that went back) does not count against the page.
  recent = {50000, 60000};
  // If the two later stamps counted, this would be the third death and the answer false. They are
  // also removed from the list, so they cannot count once the clock catches up.
  EXPECT_TRUE(app::reloadAfterEngineDeath(recent, 1000));
  EXPECT_EQ(recent, std::vector<int64_t>{1000});
}

// The mark belongs to the query, so it goes before any '#', and a '?' after the '#' does not start
// a query. It is found as a whole parameter: "xengineRestart=1" does not count as the mark, and a
// URL that already has it stays as it is.
TEST(EngineRestart, PageUrlCarriesTheMarkOnce) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"qvapp://local/app.html", "qvapp://local/app.html?engineRestart=1"},
      {"qvapp://local/app.html?engineRestart=1", "qvapp://local/app.html?engineRestart=1"},
      {"qvapp://local/t.html?a=1", "qvapp://local/t.html?a=1&engineRestart=1"},
      {"qvapp://local/t.html?a=1&engineRestart=1&b=2", "qvapp://local/t.html?a=1&engineRestart=1&b=2"},
      {"qvapp://local/t.html?xengineRestart=1", "qvapp://local/t.html?xengineRestart=1&engineRestart=1"},
      {"qvapp://local/t.html?", "qvapp://local/t.html?engineRestart=1"},
      {"qvapp://local/t.html#list", "qvapp://local/t.html?engineRestart=1#list"},
      {"qvapp://local/t.html?a#x?y", "qvapp://local/t.html?a&engineRestart=1#x?y"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(app::pageUrlAfterEngineDeath(url), expected) << url;
}

}  // namespace
}  // namespace qv::testing
