#pragma once

#include <optional>

namespace qv::app {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

// The main window's frame: 94 % of the work area's width (at most 1440) and 92 % of its height
// (at most 910), centred in it. Without a monitor the work area is 1440 x 900 at (0, 0).
Rect mainWindowFrame(const std::optional<Rect>& workArea);

}  // namespace qv::app
