#pragma once

#include <span>
#include <string>

namespace qv::bridge {

// Scripts queued for the page while the main thread was busy, joined into one evaluation (one
// round trip to the web process instead of one each). They run in order, each on its own: an
// exception in one is thrown again from a timer (so the page's console still shows it) and does
// not stop the ones after it. A single script is returned unchanged.
std::string batchedScript(std::span<const std::string> scripts);

}  // namespace qv::bridge
