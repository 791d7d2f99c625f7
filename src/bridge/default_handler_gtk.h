#pragma once

#include <gtk/gtk.h>

#include <string>

namespace qv::bridge {

// Opens `uri` with the system's default handler for it (a folder in the file manager, a web
// address in the browser), without waiting for it; the outcome is not looked at. `parent` (may be
// null) names the display and the moment of the user's request.
void openWithDefaultHandler(GtkWindow* parent, const std::string& uri);

}  // namespace qv::bridge
