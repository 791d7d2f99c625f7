/*
 * Decides whether a page may be loaded again after its engine died, and marks the address used for
 * that load.
 */
#include "app/engine_restart.h"

#include <algorithm>

namespace qv::app {

bool reloadAfterEngineDeath(std::vector<int64_t>& recentDeathsMs, int64_t nowMs, EngineDeathLimit limit) {
  // Times later than now are dropped too. With the default limit, deaths at 0, 10000 and 20000 ms
  // make the third call return false; at 60000 the first no longer counts.
  std::erase_if(recentDeathsMs, [&](int64_t at) { return at > nowMs || nowMs - at >= limit.windowMs; });
  recentDeathsMs.push_back(nowMs);
  return static_cast<int>(recentDeathsMs.size()) < limit.deaths;
}

std::string pageUrlAfterEngineDeath(const std::string& pageUrl) {
  constexpr std::string_view kMark = "engineRestart=1";
  std::string url = pageUrl;
  std::string fragment;
  if (const auto hash = url.find('#'); hash != std::string::npos) {
    fragment = url.substr(hash);
    url.erase(hash);
  }
  const auto question = url.find('?');
  if (question != std::string::npos) {
    // Already marked by an earlier death: the address stays as it is.
    std::string_view query = std::string_view(url).substr(question + 1);
    while (!query.empty()) {
      const auto amp = query.find('&');
      if (query.substr(0, amp) == kMark) return url + fragment;
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  // The fragment must stay last: `app.html?a=1#x` becomes `app.html?a=1&engineRestart=1#x`.
  url += question == std::string::npos ? "?" : (url.back() == '?' || url.back() == '&' ? "" : "&");
  url += kMark;
  return url + fragment;
}

}  // namespace qv::app
