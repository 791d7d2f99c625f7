// How a loop's round takes the descriptors one poll found ready: every one that is always taken (a
// station's connection, the listening socket), and a bounded number of others in turn, so that each
// ready connection is taken within a few rounds and no round lasts long.

#include "poll_turns.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace {

using qv::service::takeInTurn;

// GLib's GPollFD, as far as the rule reads it.
struct PollFd {
  int fd = -1;
  unsigned short events = 1;
  unsigned short revents = 0;
};

std::vector<PollFd> readyFds(const std::vector<int>& fds) {
  std::vector<PollFd> out;
  for (int fd : fds) out.push_back({fd, 1, 1});
  return out;
}

std::set<int> taken(const std::vector<PollFd>& fds) {
  std::set<int> out;
  for (const auto& fd : fds) {
    if (fd.revents != 0) out.insert(fd.fd);
  }
  return out;
}

std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int fd = from; fd < to; ++fd) out.push_back(fd);
  return out;
}

TEST(PollTurns, OneRoundTakesTheAlwaysTakenAndTheNextOthersInTurn) {
  const std::set<int> always = {7, 40};
  struct Case {
    const char* what;
    std::vector<int> ready;  // in the order the poll listed them
    int lastTaken;
    std::size_t perRound;
    std::set<int> expected;
    int lastAfter;
  };
  const Case cases[] = {
      {"no more ready than a round takes: all of them", {9, 3, 12}, -1, 4, {3, 9, 12}, -1},
      {"the smallest first on the first round, whatever the poll's order", {15, 3, 11, 5, 13, 9}, -1, 3, {3, 5, 9}, 9},
      {"then the ones after the last taken", {15, 3, 11, 5, 13, 9}, 9, 3, {11, 13, 15}, 15},
      {"past the largest it starts from the smallest again", {15, 3, 11, 5, 13, 9}, 13, 3, {15, 3, 5}, 5},
      {"the always taken come on top and count for no turn", {7, 3, 40, 5, 9, 11}, -1, 2, {7, 40, 3, 5}, 5},
      {"only always taken and few others: all of them", {7, 40, 3}, -1, 2, {3, 7, 40}, -1},
  };
  for (const Case& c : cases) {
    auto fds = readyFds(c.ready);
    int last = c.lastTaken;
    std::vector<int> scratch;
    const int kept = takeInTurn(
        fds.data(), fds.size(), static_cast<int>(fds.size()), c.perRound, [&](int fd) { return always.contains(fd); },
        last, scratch);
    EXPECT_EQ(taken(fds), c.expected) << c.what;
    EXPECT_EQ(kept, static_cast<int>(c.expected.size())) << c.what;
    EXPECT_EQ(last, c.lastAfter) << c.what;
  }
}

TEST(PollTurns, DescriptorsThatWereNotReadyStaySo) {
  std::vector<PollFd> fds = {{3, 1, 1}, {4, 1, 0}, {5, 1, 1}, {6, 1, 0}, {7, 1, 1}, {8, 1, 1}};
  int last = -1;
  std::vector<int> scratch;
  EXPECT_EQ(takeInTurn(
                fds.data(), fds.size(), 4, 2, [](int) { return false; }, last, scratch),
            2);
  EXPECT_EQ(taken(fds), (std::set<int>{3, 5}));
}

// A venue's phones that are always ready: every one is taken once in each cycle of rounds, none twice,
// and a station's connection in every round.
TEST(PollTurns, EveryReadyConnectionIsTakenOnceACycle) {
  const std::vector<int> phones = range(10, 260);  // 250 connections
  const int station = 300;
  std::vector<int> ready = phones;
  ready.push_back(station);
  int last = -1;
  std::vector<int> scratch;
  std::map<int, int> times;
  const std::size_t perRound = 32;
  const int rounds = 8 * 4;  // 250 / 32 rounds to a cycle, rounded up: 8; four cycles
  for (int round = 0; round < rounds; ++round) {
    auto fds = readyFds(ready);
    takeInTurn(
        fds.data(), fds.size(), static_cast<int>(fds.size()), perRound, [&](int fd) { return fd == station; }, last,
        scratch);
    const std::set<int> now = taken(fds);
    EXPECT_TRUE(now.contains(station)) << "round " << round;
    EXPECT_LE(now.size(), perRound + 1) << "round " << round;
    for (int fd : now) ++times[fd];
  }
  EXPECT_EQ(times[station], rounds);
  int least = rounds, most = 0;
  for (int phone : phones) {
    least = std::min(least, times[phone]);
    most = std::max(most, times[phone]);
  }
  // 32 rounds of 32 take 1,024 turns over 250 phones: each 4 or 5 times, in order.
  EXPECT_GE(least, 4);
  EXPECT_LE(most, 5);
}

}  // namespace
