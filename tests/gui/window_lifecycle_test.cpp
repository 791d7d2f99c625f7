/*
 * Drives the real GTK window through GuiHarness and checks what a user would see and do. One test
 * reads the title, theme, background colour and menu tree from the live widgets. Two more run the
 * GTK main loop and expect closing the window or pressing Ctrl+Q to end it, and the last sends
 * editing shortcuts to the web page. Each test builds its own harness, so no window carries over.
 */
#include "harness.h"

#include <gtest/gtest.h>

namespace qv::testing {
namespace {

struct WindowFacts {
  std::string title;
  int minWidth = 0;
  int minHeight = 0;
};

TEST(Window, TitleMenusAndLook) {
  GuiHarness h;
  GtkWindow* window = h.delegate().window();
  ASSERT_NE(window, nullptr);
  EXPECT_STREQ(gtk_window_get_title(window), "Quorvel Masaüstü İstasyonu (Linux)");
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  EXPECT_TRUE(dark);
  GdkRGBA background{};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_style_context_get_background_color(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STATE_FLAG_NORMAL,
                                         &background);
  G_GNUC_END_IGNORE_DEPRECATIONS
  EXPECT_NEAR(background.red * 255, 18, 0.5);
  EXPECT_NEAR(background.green * 255, 16, 0.5);
  EXPECT_NEAR(background.blue * 255, 23, 0.5);

  // The menu bar: the application menu and "Düzen", with their entries in order.
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  ASSERT_TRUE(GTK_IS_MENU_BAR(children->data));
  std::vector<std::vector<std::string>> menus;
  GList* items = gtk_container_get_children(GTK_CONTAINER(children->data));
  // Each inner list starts with the menu's own label, followed by its entries, with "-" standing
  // for a separator.
  for (GList* item = items; item; item = item->next) {
    std::vector<std::string> entries{gtk_menu_item_get_label(GTK_MENU_ITEM(item->data))};
    GList* subItems = gtk_container_get_children(GTK_CONTAINER(gtk_menu_item_get_submenu(GTK_MENU_ITEM(item->data))));
    for (GList* sub = subItems; sub; sub = sub->next) {
      entries.emplace_back(GTK_IS_SEPARATOR_MENU_ITEM(sub->data) ? "-"
                                                                 : gtk_menu_item_get_label(GTK_MENU_ITEM(sub->data)));
    }
    // Frees the list cells alone; the widgets still belong to their containers.
    g_list_free(subItems);
    menus.push_back(entries);
  }
  g_list_free(items);
  g_list_free(children);
  EXPECT_EQ(menus, (std::vector<std::vector<std::string>>{
                       {"Quorvel Vorozira", "Quorvel Vorozira Hakkında", "-", "Quorvel Vorozira'dan Çık"},
                       {"Düzen", "Geri Al", "Yinele", "-", "Kes", "Kopyala", "Yapıştır", "Tümünü Seç"}}));
}

// Runs the real main loop until the window goes away; false if it is still running after the time.
bool mainLoopEndsAfter(std::function<void()> action) {
  bool timedOut = false;
  const guint guard = g_timeout_add_seconds(
      10,
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &timedOut);
  // The GLib callback takes one plain pointer, so the action moves to the heap and the callback
  // deletes it after its single run.
  auto* pending = new std::function<void()>(std::move(action));
  // The delay lets gtk_main() start first; quitting needs a running loop.
  g_timeout_add(
      200,
      [](gpointer data) -> gboolean {
        auto* act = static_cast<std::function<void()>*>(data);
        (*act)();
        delete act;
        return G_SOURCE_REMOVE;
      },
      pending);
  gtk_main();
  // A guard that fired has already removed itself. One that did not must go now, because it points
  // at the local timedOut.
  if (!timedOut) g_source_remove(guard);
  return !timedOut;
}

TEST(Window, ClosingTheWindowEndsTheApplication) {
  GuiHarness h;
  GtkWindow* window = h.delegate().window();
  EXPECT_TRUE(mainLoopEndsAfter([window] { gtk_window_close(window); }));
  EXPECT_EQ(h.delegate().window(), nullptr);
}

TEST(Window, ControlQEndsTheApplication) {
  GuiHarness h;
  GtkWindow* window = h.delegate().window();
  // Activates the accelerator directly on the window's accel groups, so no key event or keyboard
  // focus is needed.
  EXPECT_TRUE(
      mainLoopEndsAfter([window] { gtk_accel_groups_activate(G_OBJECT(window), GDK_KEY_q, GDK_CONTROL_MASK); }));
  EXPECT_EQ(h.delegate().window(), nullptr);
}

TEST(Window, EditingShortcutsReachThePage) {
  GuiHarness h;
  h.evalJs(
      "document.body.insertAdjacentHTML('beforeend', '<input id=t value=abc>'); "
      "const t = document.getElementById('t'); t.focus(); t.select(); true");
  gtk_widget_grab_focus(GTK_WIDGET(h.webView()));
  h.pumpFor(200);
  // Ctrl+X cuts through the menu's editing command; Ctrl+Z brings the text back.
  gtk_accel_groups_activate(G_OBJECT(h.delegate().window()), GDK_KEY_x, GDK_CONTROL_MASK);
  // This has to be an ASSERT: had the cut failed, the field would still hold "abc" and the undo
  // check below would pass without an undo.
  ASSERT_TRUE(h.pumpUntil([&] { return h.evalJs("document.getElementById('t').value") == ""; }, 5000));
  gtk_accel_groups_activate(G_OBJECT(h.delegate().window()), GDK_KEY_z, GDK_CONTROL_MASK);
  EXPECT_TRUE(h.pumpUntil([&] { return h.evalJs("document.getElementById('t').value") == "abc"; }, 5000));
}

}  // namespace
}  // namespace qv::testing
