#pragma once

#include "screen/monitor_choice.h"

#include <gtk/gtk.h>

#include <optional>
#include <vector>

namespace qv::screen {

// The monitors GDK reports for the default display, in its order (GdkMonitor's model is the
// connector's name on X11).
std::vector<Monitor> displayMonitors();

// The index of the monitor that holds most of `window`; nullopt when it is not on screen.
std::optional<std::size_t> monitorIndexOf(GtkWindow* window);

}  // namespace qv::screen
