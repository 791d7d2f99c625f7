#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::app {

// How often the web engine may die before the station stops loading its page again.
struct EngineDeathLimit {
  int deaths = 3;           // this many deaths ...
  int64_t windowMs = 60000;  // ... within this time stop the reloading
};

// Records a death of the web engine at `nowMs` in `recentDeathsMs` (deaths older than the window
// are dropped) and says whether the page may be loaded again: false once `limit.deaths` deaths
// fall within `limit.windowMs`.
bool reloadAfterEngineDeath(std::vector<int64_t>& recentDeathsMs, int64_t nowMs, EngineDeathLimit limit = {});

// The page's address after the engine died: `pageUrl` with "engineRestart=1" in its query, so
// that the page can say what happened.
std::string pageUrlAfterEngineDeath(const std::string& pageUrl);

}  // namespace qv::app
