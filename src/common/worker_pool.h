#pragma once

#include <chrono>
#include <functional>

namespace qv::common {

// Runs `work` on the shared worker pool (one GLib thread pool, threads created as needed).
// Every accepted scan, blob store and upload becomes one independent work item here.
void runInWorker(std::function<void()> work);

// Runs `work` on the background pool: at most two items at once, first in first out, on threads
// that run at a lower scheduling priority (kBackgroundNice more than the station's, at most 19), and so do
// the threads libvips starts from them. Long image work there never keeps the main thread (the
// page's replies, the window's drawing) waiting for a core.
inline constexpr int kBackgroundNice = 10;
void runInBackground(std::function<void()> work);

// Runs `work` on the background pool once `delay` has passed, timed by the default main context
// (the window's loop): callable from any thread; nothing runs while that loop does not.
void runInBackgroundAfter(std::chrono::milliseconds delay, std::function<void()> work);

// Runs `work` off the main thread, one item at a time, in submission order. The station's state
// files are read and written here: a read sees every save asked for before it, two saves of one
// file land in the order they were asked for, and the main thread never waits for a disk flush.
void runInFileQueue(std::function<void()> work);

}  // namespace qv::common
