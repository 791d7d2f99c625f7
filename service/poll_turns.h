#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace qv::service {

// Of the descriptors one poll found ready (`revents` not 0), those a loop's round takes: every one
// `always` names, and at most `perRound` others, in turn by descriptor: the smallest after
// `lastTaken` first, then from the smallest again. The others' `revents` are cleared, so that they stay
// ready for the next poll. Returns how many stay ready, and sets `lastTaken` to the last one taken in
// turn. `PollFd` has GLib's GPollFD members `fd` and `revents`; `scratch` is reused between calls.
template <class PollFd, class Always>
int takeInTurn(PollFd* fds, std::size_t count, int ready, std::size_t perRound, const Always& always, int& lastTaken,
               std::vector<int>& scratch) {
  if (perRound == 0 || ready <= static_cast<int>(perRound)) return ready;
  scratch.clear();
  for (std::size_t i = 0; i < count; ++i) {
    if (fds[i].revents != 0 && !always(fds[i].fd)) scratch.push_back(fds[i].fd);
  }
  if (scratch.size() <= perRound) return ready;
  const int after = lastTaken;
  // Whether `a` comes before `b` in this turn.
  const auto before = [after](int a, int b) { return (a <= after) != (b <= after) ? a > after : a < b; };
  std::nth_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(perRound - 1), scratch.end(), before);
  const int last = scratch[perRound - 1];
  int kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    if (always(fds[i].fd) || !before(last, fds[i].fd)) {
      ++kept;
    } else {
      fds[i].revents = 0;
    }
  }
  lastTaken = last;
  return kept;
}

}  // namespace qv::service
