#pragma once

#include "bridge/script_channel.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace qv::screen {

// The venue screen's window: the show's page in a web view of its own, on the monitor chosen for
// it, full screen there (a movable window when there is one monitor only). It has no controls;
// Esc leaves full screen, F11 goes back to it; Space and the arrows are the page's. The station's
// page feeds it (screenShowFeed) and hears from it through `__qvScreenEvent`.
class ScreenShow {
 public:
  struct Setup {
    std::function<void(WebKitWebContext*)> serveOwnPages;  // registers "qvapp" on the show's context
    std::function<GtkWindow*()> stationWindow;             // the station's own window (its monitor)
    bridge::ScriptChannelPtr stationChannel;               // where the show's events go
    std::function<void(WebKitWebView*)> guardView;         // the station's navigation policy for its views
  };

  explicit ScreenShow(Setup setup);
  ~ScreenShow();
  ScreenShow(const ScreenShow&) = delete;
  ScreenShow& operator=(const ScreenShow&) = delete;

  // Opens the window on the monitor for `wanted` (see chooseShowMonitor), or moves it there when
  // it is open. Answers {monitor, fullscreen, x, y, width, height}; nullopt without any monitor.
  std::optional<nlohmann::json> open(const std::string& wanted);
  // Closes the window; false when it was not open.
  bool close();
  bool isOpen() const { return window_ != nullptr; }
  // Hands the feed to the page now and again whenever the page (re)loads.
  void feed(nlohmann::json feed);

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  bool fullscreen() const { return fullscreen_; }
  // The monitor the station's own window is on.
  std::optional<std::size_t> stationMonitor() const;

 private:
  void build();
  nlohmann::json place();
  void placeFullScreen(int index);
  void placeWindowed(int index);
  void monitorsChanged();
  void pageMessage(const nlohmann::json& message);
  void sendFeed();
  void tellStation(const nlohmann::json& event);

  static gboolean keyPress_cb(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean deleteEvent_cb(GtkWidget*, GdkEvent*, gpointer self);
  static void destroy_cb(GtkWidget*, gpointer self);
  static void monitorChange_cb(GdkDisplay*, GdkMonitor*, gpointer self);
  static void scriptMessage_cb(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void processGone_cb(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer);

  Setup setup_;
  GtkWindow* window_ = nullptr;
  WebKitWebContext* context_ = nullptr;  // the show's own, made once
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* contentManager_ = nullptr;
  std::string wanted_;
  std::string monitor_;  // the id of the monitor it was placed on
  bool fullscreen_ = false;
  std::optional<nlohmann::json> feed_;
  guint pendingPlacement_ = 0;
  gulong monitorAdded_ = 0, monitorRemoved_ = 0;
};

}  // namespace qv::screen
