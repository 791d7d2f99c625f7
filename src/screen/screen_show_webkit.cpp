#include "screen/screen_show_webkit.h"

#include "common/window_style_gtk.h"
#include "screen/monitor_choice.h"
#include "screen/screen_feed.h"
#include "screen/screen_monitors_gtk.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>

namespace qv::screen {
namespace {

constexpr const char* kShowTitle = "Ekran gösterisi";
constexpr const char* kShowCss = "window.qv-screen { background-color: #000000; }";

}  // namespace

ScreenShow::ScreenShow(Setup setup) : setup_(std::move(setup)) {
  GdkDisplay* display = gdk_display_get_default();
  if (display) {
    monitorAdded_ = g_signal_connect(display, "monitor-added", G_CALLBACK(monitorChange_cb), this);
    monitorRemoved_ = g_signal_connect(display, "monitor-removed", G_CALLBACK(monitorChange_cb), this);
  }
}

ScreenShow::~ScreenShow() {
  // Disconnect first: nothing may call back into a show being taken down.
  GdkDisplay* display = gdk_display_get_default();
  if (display && monitorAdded_) g_signal_handler_disconnect(display, monitorAdded_);
  if (display && monitorRemoved_) g_signal_handler_disconnect(display, monitorRemoved_);
  if (pendingPlacement_) g_source_remove(pendingPlacement_);
  close();
  if (context_) g_object_unref(context_);
}

std::optional<nlohmann::json> ScreenShow::open(const std::string& wanted) {
  if (displayMonitors().empty()) return std::nullopt;
  wanted_ = wanted;
  const bool fresh = !window_;
  if (fresh) build();
  nlohmann::json placed = place();
  if (fresh) {
    gtk_widget_show_all(GTK_WIDGET(window_));
    webkit_web_view_load_uri(view_, kScreenPageUrl);
  }
  gtk_window_present(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return placed;
}

bool ScreenShow::close() {
  if (!window_) return false;
  GtkWidget* window = GTK_WIDGET(window_);
  gtk_widget_destroy(window);  // destroy_cb forgets the window and its view
  return true;
}

void ScreenShow::feed(nlohmann::json feed) {
  feed_ = std::move(feed);
  sendFeed();
}

void ScreenShow::build() {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, kShowTitle);
  common::styleWindow(window_, "qv-screen", kShowCss);

  if (!context_) {
    // A context of its own: the show loads a new 2560 px slide every few seconds all night, and
    // WebKit's memory cache (sized by the browser model for the machine's RAM) would keep hundreds
    // of megabytes of decoded slides nobody shows again. The document viewer model keeps none; the
    // station's own page keeps its model.
    context_ = webkit_web_context_new();
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    if (setup_.serveOwnPages) setup_.serveOwnPages(context_);
  }
  contentManager_ = webkit_user_content_manager_new();
  g_signal_connect(contentManager_, "script-message-received::qvScreen", G_CALLBACK(scriptMessage_cb), this);
  webkit_user_content_manager_register_script_message_handler(contentManager_, "qvScreen");
  WebKitSettings* settings = webkit_settings_new();
  // As the station's own view: without a GPU, compositing goes through Mesa's software GL, and a
  // full-screen cross-fade drops frames and holds twice the memory.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                       contentManager_, "settings", settings, nullptr));
  g_object_unref(settings);
  const GdkRGBA black{0, 0, 0, 1};
  webkit_web_view_set_background_color(view_, &black);
  if (setup_.guardView) setup_.guardView(view_);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(processGone_cb), nullptr);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "key-press-event", G_CALLBACK(keyPress_cb), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(deleteEvent_cb), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(destroy_cb), this);
}

std::optional<std::size_t> ScreenShow::stationMonitor() const {
  return monitorIndexOf(setup_.stationWindow ? setup_.stationWindow() : nullptr);
}

nlohmann::json ScreenShow::place() {
  const auto monitors = displayMonitors();
  const auto index = chooseShowMonitor(monitors, wanted_, stationMonitor());
  if (!index) return nlohmann::json::object();
  monitor_ = monitorId(monitors, *index);
  // With one monitor the station's window is on it too: the show starts as a window beside it.
  if (monitors.size() > 1)
    placeFullScreen(static_cast<int>(*index));
  else
    placeWindowed(static_cast<int>(*index));
  const Monitor& m = monitors[*index];
  return {{"monitor", monitor_}, {"fullscreen", fullscreen_}, {"x", m.x}, {"y", m.y},
          {"width", m.width},    {"height", m.height}};
}

// Full screen on the monitor: asked of the window manager, and the window laid over the monitor
// itself as well, so that it covers it where no window manager answers (a kiosk session, Xvfb).
void ScreenShow::placeFullScreen(int index) {
  const auto monitors = displayMonitors();
  const Monitor& m = monitors.at(static_cast<std::size_t>(index));
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_move(window_, m.x, m.y);
  gtk_window_resize(window_, m.width, m.height);
  gtk_window_fullscreen_on_monitor(window_, gdk_screen_get_default(), index);
  fullscreen_ = true;
}

void ScreenShow::placeWindowed(int index) {
  const auto monitors = displayMonitors();
  const Monitor& m = monitors.at(static_cast<std::size_t>(index));
  gtk_window_unfullscreen(window_);
  gtk_window_set_decorated(window_, TRUE);
  const int width = std::max(640, m.width * 2 / 3), height = std::max(360, m.height * 2 / 3);
  gtk_window_resize(window_, width, height);
  gtk_window_move(window_, m.x + (m.width - width) / 2, m.y + (m.height - height) / 2);
  fullscreen_ = false;
}

void ScreenShow::monitorsChanged() {
  if (!window_) return;
  const auto monitors = displayMonitors();
  const auto index = chooseShowMonitor(monitors, wanted_, stationMonitor());
  if (!index || monitorId(monitors, *index) == monitor_) return;
  const nlohmann::json placed = place();
  tellStation({{"kind", "monitor"}, {"monitor", placed.value("monitor", "")}, {"fullscreen", fullscreen_}});
}

void ScreenShow::pageMessage(const nlohmann::json& message) {
  const auto meaning = screenPageMessage(message);
  if (!meaning) return;
  if ((*meaning)["kind"] == "ready")
    sendFeed();
  else
    tellStation(*meaning);
}

void ScreenShow::sendFeed() {
  if (!view_ || !feed_) return;
  const std::string script = screenFeedScript(*feed_);
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void ScreenShow::tellStation(const nlohmann::json& event) {
  if (setup_.stationChannel) setup_.stationChannel->post(screenEventScript(event));
}

gboolean ScreenShow::keyPress_cb(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<ScreenShow*>(data);
  if (event->keyval == GDK_KEY_Escape && self->fullscreen_) {
    const auto at = monitorIndexOf(self->window_);
    self->placeWindowed(static_cast<int>(at.value_or(0)));
    return TRUE;
  }
  if (event->keyval == GDK_KEY_F11) {
    const auto at = monitorIndexOf(self->window_);
    if (self->fullscreen_)
      self->placeWindowed(static_cast<int>(at.value_or(0)));
    else
      self->placeFullScreen(static_cast<int>(at.value_or(0)));
    return TRUE;
  }
  return FALSE;
}

gboolean ScreenShow::deleteEvent_cb(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<ScreenShow*>(data);
  // Closed on the screen itself: the station's page hears of it and stops the show.
  self->close();
  self->tellStation({{"kind", "closed"}});
  return TRUE;
}

void ScreenShow::destroy_cb(GtkWidget*, gpointer data) {
  auto* self = static_cast<ScreenShow*>(data);
  if (self->contentManager_) {
    g_signal_handlers_disconnect_by_data(self->contentManager_, self);
    webkit_user_content_manager_unregister_script_message_handler(self->contentManager_, "qvScreen");
    g_object_unref(self->contentManager_);
  }
  self->contentManager_ = nullptr;
  self->view_ = nullptr;
  self->window_ = nullptr;
  self->fullscreen_ = false;
  self->monitor_.clear();
}

void ScreenShow::monitorChange_cb(GdkDisplay*, GdkMonitor*, gpointer data) {
  auto* self = static_cast<ScreenShow*>(data);
  // GDK reports a change monitor by monitor: place once the whole change is known.
  if (self->pendingPlacement_) return;
  self->pendingPlacement_ = g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* show = static_cast<ScreenShow*>(data);
        show->pendingPlacement_ = 0;
        show->monitorsChanged();
        return G_SOURCE_REMOVE;
      },
      self);
}

void ScreenShow::scriptMessage_cb(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<ScreenShow*>(data);
  // Warning: only the show's own page is heard, and only the few messages screenPageMessage knows.
  const char* uri = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
  if (!uri || !isScreenPageUri(uri)) return;
  gchar* json = jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0);
  if (!json) return;
  const auto message = nlohmann::json::parse(json, nullptr, false);
  g_free(json);
  if (!message.is_discarded()) self->pageMessage(message);
}

void ScreenShow::processGone_cb(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  // The wall must not stay dark: the page comes back and asks for its feed again.
  webkit_web_view_load_uri(view, kScreenPageUrl);
}

}  // namespace qv::screen
