#pragma once

#include <functional>

namespace qv::common {

// Runs `task` later on the main thread (the default GMainContext), never inside the caller.
// Tasks run in the order in which they were posted, whichever thread posted them.
void postToMain(std::function<void()> task);

}  // namespace qv::common
