#pragma once

#include "bridge/dispatcher.h"

#include <gtk/gtk.h>

#include <functional>

namespace qv::desktop {

// "showNotification" {id, title, body?} and "withdrawNotification" {id}: the page's notices on the
// desktop, through the process's GApplication (GNotification, one per id). A notice is shown only
// while the window is not active: the page itself shows the same trouble to someone looking at it.
// Clicking it brings the window to the front. Both run on the main thread.
void registerNotificationCommands(bridge::Dispatcher& dispatcher, std::function<GtkWindow*()> window);

}  // namespace qv::desktop
