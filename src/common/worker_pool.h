#pragma once

#include <functional>

namespace qv::common {

// Runs `work` on the shared worker pool (one GLib thread pool, threads created as needed).
// Every accepted scan, blob store and upload becomes one independent work item here.
void runInWorker(std::function<void()> work);

// Runs `work` off the main thread, one item at a time, in submission order. The station's state
// files are read and written here: a read sees every save asked for before it, two saves of one
// file land in the order they were asked for, and the main thread never waits for a disk flush.
void runInFileQueue(std::function<void()> work);

}  // namespace qv::common
