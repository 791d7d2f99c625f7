/*
 * Checks desktop notifications end to end on a private session bus, where a recording server
 * stands in for the desktop's daemon. A request from the page goes through the station and
 * GApplication to the server, which stores each notice and each withdrawal, and a simulated click
 * travels back as a D-Bus signal. Whether a notice is sent depends on the window's focus, so the
 * tests move the focus to a second window first. The bus must be up before the server and the
 * application connect.
 */
#include "desktop/app_id.h"
#include "harness.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qv::testing {
namespace {

// A notification server on a private session bus that writes down what it is asked, the way a
// desktop's notification daemon would be asked (org.freedesktop.Notifications). Nothing is shown:
// the test plays the user who clicks.
class RecordingNotificationServer {
 public:
  // One Notify call as received, reduced to the parts the tests compare.
  struct Notice {
    guint32 id = 0;
    std::string summary, body, desktopEntry;
    std::vector<std::string> actions;
  };

  // On a connection of its own to the bus at `address`, as a separate daemon would be.
  explicit RecordingNotificationServer(const char* address) {
    GError* error = nullptr;
    // A bus reached by plain address needs both flags: the first authenticates as a client, the
    // second performs the Hello exchange that gives the connection its unique name.
    connection_ =
        g_dbus_connection_new_for_address_sync(address,
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &error);
    if (!connection_) throw std::runtime_error(error ? error->message : "no session bus");
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {&RecordingNotificationServer::method_cb, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a caller that finds the name also
    // finds the object. Calls are dispatched from the main loop, so the server answers only while
    // a test pumps it.
    registration_ =
        g_dbus_connection_register_object(connection_, kPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
    // The registration keeps its own reference to the interface description, so the node can go.
    g_dbus_node_info_unref(node);
    GVariant* owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
  }
  ~RecordingNotificationServer() {
    // The registration holds a bare pointer to this object and has to end before the object does.
    g_dbus_connection_unregister_object(connection_, registration_);
    g_object_unref(connection_);
  }

  const std::vector<Notice>& shown() const { return shown_; }
  const std::vector<guint32>& closed() const { return closed_; }

  // The user clicks the notice with `id`.
  void click(guint32 id) {
    // With no destination the signal is broadcast to whoever subscribed. The key "default" is the
    // action that stands for a click on the notice itself.
    g_dbus_connection_emit_signal(connection_, nullptr, kPath, kName, "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), nullptr);
    // Emitting only queues the message; the flush makes sure it has left before the test starts to
    // wait for its effect.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

 private:
  static constexpr const char* kPath = "/org/freedesktop/Notifications";
  static constexpr const char* kName = "org.freedesktop.Notifications";
  // GDBus checks incoming calls against this description and rejects unknown methods and wrong
  // argument types itself. That is why method_cb can unpack its parameters without checking them.
  static constexpr const char* kInterface =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
      "<arg type='u' direction='out'/></method>"
      "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
      "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
      "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
      "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
      "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
      "</interface></node>";

  static void method_cb(GDBusConnection* connection, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<RecordingNotificationServer*>(data);
    if (g_str_equal(method, "Notify")) {
      const gchar *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      GVariantIter* actions = nullptr;
      GVariant* hints = nullptr;
      // The "&s" strings are borrowed from the parameters and must not be freed, while the
      // iterator and the "@a{sv}" dictionary are owned here and released below. A nullptr skips a
      // value: here the application name, the icon and the timeout.
      g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", nullptr, &replaces, nullptr, &summary, &body, &actions, &hints,
                    nullptr);
      Notice notice;
      // A notice that replaces another keeps that one's id. Otherwise ids count up from 1, because
      // 0 in this field means that nothing is replaced.
      notice.id = replaces ? replaces : ++self->lastId_;
      notice.summary = summary;
      notice.body = body;
      // The list is flat, alternating action keys and their labels, so a search for a key has to
      // look through both.
      for (const gchar* a = nullptr; g_variant_iter_next(actions, "&s", &a);) notice.actions.push_back(a);
      g_variant_iter_free(actions);
      const gchar* entry = nullptr;
      if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) notice.desktopEntry = entry;
      g_variant_unref(hints);
      self->shown_.push_back(notice);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", notice.id));
    } else if (g_str_equal(method, "CloseNotification")) {
      guint32 id = 0;
      g_variant_get(parameters, "(u)", &id);
      self->closed_.push_back(id);
      // Reason 3 means closed by a CloseNotification call, as opposed to expired or dismissed by
      // the user.
      g_dbus_connection_emit_signal(connection, nullptr, kPath, kName, "NotificationClosed",
                                    g_variant_new("(uu)", id, 3u), nullptr);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (g_str_equal(method, "GetCapabilities")) {
      // "^as" reads a C array up to its null entry, so the closing nullptr is required.
      const gchar* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else {
      // Only GetServerInformation can get here, since GDBus turns away methods that the
      // description lacks. The last string is the version of the notification specification.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "recorder", "qv", "1", "1.2"));
    }
  }

  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  guint32 lastId_ = 0;
  std::vector<Notice> shown_;
  std::vector<guint32> closed_;
};

// A private session bus for this test process, up before anything connects to a session bus.
class PrivateSessionBus {
 public:
  PrivateSessionBus() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
    // Bringing the bus up clears DISPLAY (against X11 autolaunching); the web process needs it back.
    g_test_dbus_up(bus_);
    restoreDisplay();
  }
  const char* address() const { return g_test_dbus_get_bus_address(bus_); }
  ~PrivateSessionBus() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
    // Tests that run later in the same process need the display as well.
    restoreDisplay();
  }

 private:
  void restoreDisplay() const {
    if (!display_.empty()) g_setenv("DISPLAY", display_.c_str(), TRUE);
  }

  // Read while the members are initialised, before the constructor's body brings the bus up. An
  // unset DISPLAY is kept as empty and then never written back.
  std::string display_ = g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "";
  GTestDBus* bus_;
};

// Another window takes the focus: the station's window is then in the background.
GtkWidget* focusElsewhere(GuiHarness& h) {
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(other), "another application");
  gtk_widget_show(other);
  gtk_window_present(GTK_WINDOW(other));
  // The outcome of the wait is not returned, so callers assert the lost focus themselves. They
  // also own the returned window and must destroy it.
  h.pumpUntil([&] { return !gtk_window_is_active(h.delegate().window()); }, 10000);
  return other;
}

TEST(DesktopNotifications, OfflineNoticeAppearsIsWithdrawnAndItsClickShowsTheWindow) {
  PrivateSessionBus bus;
  RecordingNotificationServer server(bus.address());
  // NON_UNIQUE registers the application without claiming its id on the bus. Registration connects
  // to the session bus, which by now is the private one.
  GApplication* app = g_application_new(desktop::kAppId, G_APPLICATION_NON_UNIQUE);
  ASSERT_TRUE(g_application_register(app, nullptr, nullptr));
  GuiHarness h;
  GtkWindow* window = h.delegate().window();
  gtk_window_present(window);
  ASSERT_TRUE(h.pumpUntil([&] { return gtk_window_is_active(window); }, 10000))
      << "the station's window never got the focus";

  // Looked at: the page shows the trouble itself, nothing goes to the desktop.
  const json offline = {{"cmd", "showNotification"},
                        {"id", "offline"},
                        {"title", "Web servisine ulaşılamıyor"},
                        {"body", "Fotoğraflar bir dakikadır gönderilemiyor."}};
  EXPECT_EQ(h.request(offline), json({{"ok", true}, {"shown", false}}));

  GtkWidget* other = focusElsewhere(h);
  ASSERT_FALSE(gtk_window_is_active(window));
  // "ok" says the request was understood, "shown" whether it was passed to the desktop. The same
  // request gave false above, and only the focus has changed.
  EXPECT_EQ(h.request(offline), json({{"ok", true}, {"shown", true}}));
  ASSERT_TRUE(h.pumpUntil([&] { return !server.shown().empty(); })) << "no notification reached the server";
  // Exactly one notice also proves that the request made while the window had the focus sent
  // nothing.
  ASSERT_EQ(server.shown().size(), 1u);
  const auto notice = server.shown()[0];
  EXPECT_EQ(notice.summary, "Web servisine ulaşılamıyor");
  EXPECT_EQ(notice.body, "Fotoğraflar bir dakikadır gönderilemiyor.");
  EXPECT_EQ(notice.desktopEntry, desktop::kAppId);
  EXPECT_NE(std::find(notice.actions.begin(), notice.actions.end(), "default"), notice.actions.end());

  // The service answers again: the notice goes away.
  EXPECT_EQ(h.request({{"cmd", "withdrawNotification"}, {"id", "offline"}}), json({{"ok", true}}));
  ASSERT_TRUE(h.pumpUntil([&] { return !server.closed().empty(); })) << "the notification was never withdrawn";
  EXPECT_EQ(server.closed(), std::vector<guint32>{notice.id});

  // Raised again and clicked: the station's window comes to the front.
  EXPECT_EQ(h.request(offline), json({{"ok", true}, {"shown", true}}));
  ASSERT_TRUE(h.pumpUntil([&] { return server.shown().size() == 2; }));
  // The second notice's own id is used, since the raised notice need not have the id of the
  // withdrawn one.
  server.click(server.shown()[1].id);
  EXPECT_TRUE(h.pumpUntil([&] { return gtk_window_is_active(window); }, 10000)) << "the click left the window behind";

  gtk_widget_destroy(other);
  g_object_unref(app);
}

TEST(DesktopNotifications, Refusals) {
  GuiHarness h;
  // In order: no id, an id with capitals and a space, an empty title, and a body that is not a
  // string. All four must give the same error text.
  const std::vector<json> requests = {
      {{"cmd", "showNotification"}, {"title", "t"}},
      {{"cmd", "showNotification"}, {"id", "Bad Id"}, {"title", "t"}},
      {{"cmd", "showNotification"}, {"id", "x"}, {"title", ""}},
      {{"cmd", "showNotification"}, {"id", "x"}, {"title", "t"}, {"body", 3}},
  };
  for (const auto& request : requests) {
    EXPECT_EQ(h.request(request), json({{"ok", false}, {"error", "Eksik parametre"}})) << request;
  }
  EXPECT_EQ(h.request({{"cmd", "withdrawNotification"}, {"id", ""}}),
            json({{"ok", false}, {"error", "Eksik parametre: id"}}));
  // Without an application on a session bus nothing can be shown, and the page is told so.
  GtkWidget* other = focusElsewhere(h);
  // Without this check the last expectation could pass for the wrong reason, because a focused
  // window gives shown false as well.
  ASSERT_FALSE(gtk_window_is_active(h.delegate().window()));
  EXPECT_EQ(h.request({{"cmd", "showNotification"}, {"id", "x"}, {"title", "t"}}),
            json({{"ok", true}, {"shown", false}}));
  gtk_widget_destroy(other);
}

}  // namespace
}  // namespace qv::testing
