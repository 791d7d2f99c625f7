/*
 * Computes the main window's rectangle by arithmetic alone, without toolkit calls.
 */
#include "app/window_frame.h"

#include <algorithm>

namespace qv::app {

Rect mainWindowFrame(const std::optional<Rect>& workArea) {
  const Rect v = workArea.value_or(Rect{0, 0, 1440, 900});
  Rect frame;
  // The 1440 x 900 default gives min(1353.6, 1440) by min(828, 910), which is centred at (43.2,
  // 36).
  frame.width = std::min(0.94 * v.width, 1440.0);
  frame.height = std::min(0.92 * v.height, 910.0);
  frame.x = v.x + (v.width - frame.width) / 2;
  frame.y = v.y + (v.height - frame.height) / 2;
  return frame;
}

}  // namespace qv::app
