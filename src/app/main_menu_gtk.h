#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace qv::app {

// The menu bar: the application menu (about, quit) and "Düzen" with the editing entries, which
// run the web view's editing commands. Control stands where the Mac has Command.
GtkWidget* buildMainMenu(GtkWindow* window, WebKitWebView* view);

}  // namespace qv::app
