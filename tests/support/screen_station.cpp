// The X display for the venue screen's tests and bench, kept out of the header: Xlib's macros (None, Status, ...) clash
// with GoogleTest's names.

#include "screen_station.h"

#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

namespace qv::testing {

bool replugMonitors(const std::string& lines) {
  const char* file = std::getenv("QV_TEST_HEADS_FILE");
  if (!file) return false;
  std::ofstream(file) << lines;
  // A new size in millimetres: the X server sends RandR's change event, and GDK reads the
  // monitors again (fake_monitors.c answers from the file).
  static int millimetres = 700;
  millimetres += 10;
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XRRSetScreenSize(x, DefaultRootWindow(x), 2880, 1000, millimetres, 250);
  XFlush(x);
  return true;
}

void pressKey(GtkWidget* window, guint keyval) {
  GdkWindow* surface = gtk_widget_get_window(window);
  GdkDisplay* display = gdk_window_get_display(surface);
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count);
  for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(surface));
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.hardware_keycode = count ? static_cast<guint16>(keys[0].keycode) : 0;
    event->key.group = count ? static_cast<guint8>(keys[0].group) : 0;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  g_free(keys);
}

}  // namespace qv::testing
