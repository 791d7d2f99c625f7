#pragma once

#include <gtk/gtk.h>

namespace qv::common {

// Gives `window` the style class `cssClass` and the style sheet `css` for it (the background drawn
// before its web view has painted).
void styleWindow(GtkWindow* window, const char* cssClass, const char* css);

}  // namespace qv::common
