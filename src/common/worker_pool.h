#pragma once

#include <functional>

namespace qv::common {

// Runs `work` on the shared worker pool (one GLib thread pool, threads created as needed).
// Every accepted scan, blob store and upload becomes one independent work item here.
void runInWorker(std::function<void()> work);

}  // namespace qv::common
