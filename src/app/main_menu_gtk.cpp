#include "app/main_menu_gtk.h"

namespace qv::app {
namespace {

void showAbout_cb(GtkMenuItem*, gpointer window) {
  gtk_show_about_dialog(GTK_WINDOW(window), "program-name", "Quorvel Vorozira", "comments",
                        "Quorvel Masaüstü İstasyonu", "version", "0.1.0", "logo-icon-name", "camera-photo", nullptr);
}

void quit_cb(GtkMenuItem*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

void editingCommand_cb(GtkMenuItem* item, gpointer view) {
  const auto* command = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "qv-editing-command"));
  webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), command);
}

GtkWidget* addEntry(GtkWidget* menu, GtkAccelGroup* accel, const char* title, guint key, GdkModifierType mods) {
  GtkWidget* item = gtk_menu_item_new_with_label(title);
  if (key) gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

void addEditingEntry(GtkWidget* menu, GtkAccelGroup* accel, WebKitWebView* view, const char* title, guint key,
                     GdkModifierType mods, const char* command) {
  GtkWidget* item = addEntry(menu, accel, title, key, mods);
  g_object_set_data(G_OBJECT(item), "qv-editing-command", const_cast<char*>(command));
  g_signal_connect_object(item, "activate", G_CALLBACK(editingCommand_cb), view, G_CONNECT_DEFAULT);
}

// Ctrl+A goes to the page first, and to "Tümünü Seç" only when the page leaves it alone: GTK tries
// a window's shortcuts before its focused widget, so the menu took the key from the review strip,
// where Ctrl+A selects every photo waiting. The web view takes the key at once and hands one its
// page did not use back to the window later, as the same event: that second time the window's own
// handling (shortcuts, then the focused widget, which lets it pass) runs as before. The other
// shortcuts keep working while the page is busy (Ctrl+Q above all), so only this one waits for it.
struct KeyHandedToPage {
  guint32 time = 0;
  guint keyval = 0;
  guint state = 0;
  bool pending = false;
};

gboolean controlKeyToPageFirst_cb(GtkWidget* window, GdkEventKey* event, gpointer data) {
  auto* last = static_cast<KeyHandedToPage*>(data);
  const bool ctrlA = (event->state & GDK_CONTROL_MASK) && (event->keyval == GDK_KEY_a || event->keyval == GDK_KEY_A);
  if (!ctrlA || !WEBKIT_IS_WEB_VIEW(gtk_window_get_focus(GTK_WINDOW(window)))) return FALSE;
  if (last->pending && last->time == event->time && last->keyval == event->keyval && last->state == event->state) {
    last->pending = false;
    return FALSE;
  }
  *last = {event->time, event->keyval, event->state, true};
  return gtk_window_propagate_key_event(GTK_WINDOW(window), event);
}

}  // namespace

GtkWidget* buildMainMenu(GtkWindow* window, WebKitWebView* view) {
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(window, accel);
  g_object_unref(accel);
  g_signal_connect_data(window, "key-press-event", G_CALLBACK(controlKeyToPageFirst_cb), new KeyHandedToPage(),
                        [](gpointer data, GClosure*) { delete static_cast<KeyHandedToPage*>(data); }, G_CONNECT_DEFAULT);
  GtkWidget* bar = gtk_menu_bar_new();

  GtkWidget* appItem = gtk_menu_item_new_with_label("Quorvel Vorozira");
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), appItem);
  GtkWidget* appMenu = gtk_menu_new();
  GtkWidget* about = addEntry(appMenu, accel, "Quorvel Vorozira Hakkında", 0, GdkModifierType(0));
  g_signal_connect(about, "activate", G_CALLBACK(showAbout_cb), window);
  gtk_menu_shell_append(GTK_MENU_SHELL(appMenu), gtk_separator_menu_item_new());
  GtkWidget* quit = addEntry(appMenu, accel, "Quorvel Vorozira'dan Çık", GDK_KEY_q, GDK_CONTROL_MASK);
  g_signal_connect(quit, "activate", G_CALLBACK(quit_cb), window);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(appItem), appMenu);

  GtkWidget* editItem = gtk_menu_item_new_with_label("Düzen");
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), editItem);
  GtkWidget* editMenu = gtk_menu_new();
  const auto ctrl = GDK_CONTROL_MASK;
  const auto shiftCtrl = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  addEditingEntry(editMenu, accel, view, "Geri Al", GDK_KEY_z, ctrl, WEBKIT_EDITING_COMMAND_UNDO);
  addEditingEntry(editMenu, accel, view, "Yinele", GDK_KEY_z, shiftCtrl, WEBKIT_EDITING_COMMAND_REDO);
  gtk_menu_shell_append(GTK_MENU_SHELL(editMenu), gtk_separator_menu_item_new());
  addEditingEntry(editMenu, accel, view, "Kes", GDK_KEY_x, ctrl, WEBKIT_EDITING_COMMAND_CUT);
  addEditingEntry(editMenu, accel, view, "Kopyala", GDK_KEY_c, ctrl, WEBKIT_EDITING_COMMAND_COPY);
  addEditingEntry(editMenu, accel, view, "Yapıştır", GDK_KEY_v, ctrl, WEBKIT_EDITING_COMMAND_PASTE);
  addEditingEntry(editMenu, accel, view, "Tümünü Seç", GDK_KEY_a, ctrl, WEBKIT_EDITING_COMMAND_SELECT_ALL);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(editItem), editMenu);
  return bar;
}

}  // namespace qv::app
