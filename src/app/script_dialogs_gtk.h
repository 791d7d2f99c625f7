#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace qv::app {

// Shows the page's alert and confirm as modal Turkish dialogs over `parent`.
void attachScriptDialogs(WebKitWebView* view, GtkWindow* parent);

}  // namespace qv::app
