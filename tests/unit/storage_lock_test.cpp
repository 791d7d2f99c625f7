/*
 * Checks that a storage root has one lock holder at a time, both within a process and between
 * processes. The lock lives as long as the object returned by acquire, follows it through moves
 * and ends when its process dies. A forked child and a spawned program cover the cases that object
 * lifetime alone cannot show.
 */
#include "app/storage_lock.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qv::testing {
namespace {

using app::StorageLock;

TEST(StorageLock, OneHolderPerRoot) {
  TempFolder temp;
  // Neither folder exists yet, so acquire has to create the whole path.
  const auto root = temp.path() / "data" / "Quorvel";
  auto first = StorageLock::acquire(root);
  ASSERT_EQ(first.state(), StorageLock::State::held) << first.error();
  // Only the root and its lock file: nothing else is created.
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(root)) entries.push_back(entry.path().filename());
  EXPECT_EQ(entries, std::vector<std::string>{"station.lock"});

  // Refused even within the same process, which a POSIX fcntl record lock would not do.
  EXPECT_EQ(StorageLock::acquire(root).state(), StorageLock::State::busy);
  EXPECT_EQ(StorageLock::acquire(temp.path() / "other" / "Quorvel").state(), StorageLock::State::held);

  StorageLock moved = std::move(first);
  EXPECT_EQ(StorageLock::acquire(root).state(), StorageLock::State::busy) << "a moved lock is still held";
  // Move assignment must let go of the lock on root before taking over the new one.
  moved = StorageLock::acquire(temp.path() / "third");
  EXPECT_EQ(StorageLock::acquire(root).state(), StorageLock::State::held) << "replacing a lock releases it";
}

TEST(StorageLock, KilledHolderLeavesNothingStale) {
  TempFolder temp;
  const auto root = temp.path() / "Quorvel";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = StorageLock::acquire(root);
    const char state = lock.state() == StorageLock::State::held ? 'h' : 'x';
    // The byte tells the parent that the attempt is over; without it the parent could try the lock
    // first.
    if (write(ready[1], &state, 1) != 1) _exit(2);
    pause();
    _exit(0);
  }
  // With the parent's write end closed, read returns 0 instead of blocking if the child dies
  // early.
  close(ready[1]);
  char state = 0;
  ASSERT_EQ(read(ready[0], &state, 1), 1);
  close(ready[0]);
  ASSERT_EQ(state, 'h');
  EXPECT_EQ(StorageLock::acquire(root).state(), StorageLock::State::busy);
  kill(child, SIGKILL);
  int status = 0;
  // Waits until the killed process is really gone, so the next acquire does not race with its
  // exit.
  waitpid(child, &status, 0);
  EXPECT_EQ(StorageLock::acquire(root).state(), StorageLock::State::held);
}

TEST(StorageLock, ProgramsStartedByTheHolderDoNotInheritIt) {
  TempFolder temp;
  const auto root = temp.path() / "Quorvel";
  pid_t child = -1;
  {
    auto lock = StorageLock::acquire(root);
    ASSERT_EQ(lock.state(), StorageLock::State::held);
    // posix_spawn keeps every descriptor that is not close-on-exec, as the web engine's launcher would.
    const char* argv[] = {"sleep", "30", nullptr};
    ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  }
  // The lock object is gone but sleep still runs, so an inherited descriptor would keep the root
  // busy.
  EXPECT_EQ(StorageLock::acquire(root).state(), StorageLock::State::held);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
}

TEST(StorageLock, UnusableRootIsReportedNotHeld) {
  TempFolder temp;
  // A regular file stands where the root should be, so no lock file can be created inside it.
  std::ofstream(temp.path() / "file") << "x";
  const auto lock = StorageLock::acquire(temp.path() / "file");
  EXPECT_EQ(lock.state(), StorageLock::State::failed);
  EXPECT_NE(lock.error().find("station.lock"), std::string::npos) << lock.error();
}

}  // namespace
}  // namespace qv::testing
