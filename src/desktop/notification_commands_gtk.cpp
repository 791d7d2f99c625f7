/*
 * Passes the page's notices on to the default GApplication. A request is validated first, and a
 * notice goes out only if the application can carry it and the window is not active; otherwise the
 * reply is still ok, with shown set to false. The action behind a click is added to the
 * application when the first notice needs it and stays there for later ones.
 */
#include "desktop/notification_commands_gtk.h"

#include "desktop/app_id.h"
#include "desktop/notification_request.h"

#include <memory>

namespace qv::desktop {
namespace {

using nlohmann::json;

// The action a notice's click runs: the window comes to the front.
constexpr const char* kShowWindowAction = "show-window";

// The application that can carry notifications: registered, and on a session bus.
GApplication* notifyingApplication() {
  // Callers take null as "nothing can be shown", not as an error.
  GApplication* app = g_application_get_default();
  if (!app || !g_application_get_is_registered(app) || !g_application_get_dbus_connection(app)) return nullptr;
  return app;
}

void showWindow_cb(GSimpleAction*, GVariant*, gpointer data) {
  const auto& window = *static_cast<std::function<GtkWindow*()>*>(data);
  // The window is asked for at the time of the click, so a getter that returns null by then makes
  // the click do nothing.
  if (GtkWindow* w = window()) gtk_window_present(w);
}

void ensureShowWindowAction(GApplication* app, const std::shared_ptr<std::function<GtkWindow*()>>& window) {
  // Added once per application: later notices reuse the action, along with the getter copied for
  // the first of them.
  if (g_action_map_lookup_action(G_ACTION_MAP(app), kShowWindowAction)) return;
  GSimpleAction* action = g_simple_action_new(kShowWindowAction, nullptr);
  // The action may outlive this registration's handlers: it keeps its own copy of the getter.
  auto* getter = new std::function<GtkWindow*()>(*window);
  // The signal connection owns the getter from here on, and the destroy callback deletes it when
  // the connection goes away.
  g_signal_connect_data(
      action, "activate", G_CALLBACK(showWindow_cb), getter,
      [](gpointer data, GClosure*) { delete static_cast<std::function<GtkWindow*()>*>(data); }, GConnectFlags(0));
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
  // The action map holds its own reference, so this drops only the one from creation.
  g_object_unref(action);
}

void showNotification(const std::shared_ptr<std::function<GtkWindow*()>>& window, const json& request,
                      const bridge::Reply& reply) {
  const auto notice = readNotificationRequest(request);
  if (!notice) {
    reply.send({{"ok", false}, {"error", "Eksik parametre"}});
    return;
  }
  GtkWindow* w = (*window)();
  GApplication* app = notifyingApplication();
  // Without a window there is nobody looking at the page, so a null window does not hold the
  // notice back.
  if (!app || (w && gtk_window_is_active(w))) {
    reply.send({{"ok", true}, {"shown", false}});
    return;
  }
  ensureShowWindowAction(app, window);
  GNotification* notification = g_notification_new(notice->title.c_str());
  if (!notice->body.empty()) g_notification_set_body(notification, notice->body.c_str());
  GIcon* icon = g_themed_icon_new(kAppId);
  g_notification_set_icon(notification, icon);
  g_object_unref(icon);
  // The "app." prefix points at the application's action map, and the rest must match the name the
  // action was added under.
  g_notification_set_default_action(notification, (std::string("app.") + kShowWindowAction).c_str());
  g_application_send_notification(app, notice->id.c_str(), notification);
  g_object_unref(notification);
  reply.send({{"ok", true}, {"shown", true}});
}

void withdrawNotification(const json& request, const bridge::Reply& reply) {
  const auto id = readNotificationId(request);
  if (!id) {
    reply.send({{"ok", false}, {"error", "Eksik parametre: id"}});
    return;
  }
  // With no application to carry notices there is nothing to withdraw, and the reply is ok all the
  // same.
  if (GApplication* app = notifyingApplication()) g_application_withdraw_notification(app, id->c_str());
  reply.send({{"ok", true}});
}

}  // namespace

void registerNotificationCommands(bridge::Dispatcher& dispatcher, std::function<GtkWindow*()> window) {
  // The handler is a copyable function object; sharing the getter lets its copies refer to one
  // instance.
  auto shared = std::make_shared<std::function<GtkWindow*()>>(std::move(window));
  dispatcher.setHandler("showNotification", [shared](const json& request, const bridge::Reply& reply) {
    showNotification(shared, request, reply);
  });
  dispatcher.setHandler("withdrawNotification",
                        [](const json& request, const bridge::Reply& reply) { withdrawNotification(request, reply); });
}

}  // namespace qv::desktop
