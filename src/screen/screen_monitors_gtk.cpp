/*
 * Reads the monitor layout from GDK afresh on each call, so an index holds only until the layout
 * changes. Both functions count in GDK's order, which lets monitorIndexOf's result index
 * displayMonitors' list.
 */
#include "screen/screen_monitors_gtk.h"

namespace qv::screen {

std::vector<Monitor> displayMonitors() {
  std::vector<Monitor> monitors;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return monitors;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const char* model = gdk_monitor_get_model(monitor);
    // The model may be null, which a std::string cannot be built from.
    monitors.push_back(
        {model ? model : "", area.x, area.y, area.width, area.height, gdk_monitor_is_primary(monitor) != FALSE});
  }
  return monitors;
}

std::optional<std::size_t> monitorIndexOf(GtkWindow* window) {
  GdkDisplay* display = gdk_display_get_default();
  if (!window || !display) return std::nullopt;
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  // A widget has no GdkWindow until it is realized.
  if (!surface) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, surface);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    if (gdk_display_get_monitor(display, i) == monitor) return static_cast<std::size_t>(i);
  }
  return std::nullopt;
}

}  // namespace qv::screen
