#pragma once

// The station with its real page and the reference service, on an X server with two monitors
// (tests/gui/screen/two_monitors.sh): "LEFT" 1600x1000 at 0,0, where the station's window opens, and "RIGHT"
// 1280x720 at 1600,0. The show's window and page are found as the photographer would see them.

#include "harness.h"
#include "page_script.h"
#include "test_images.h"
#include "upload_service_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace qv::testing {

namespace fs = std::filesystem;

// Leaves the display with only the monitors in `lines` ("NAME WxH+X+Y" each), and has the X server
// tell GDK so (screen_station.cpp). False when the test does not run under two_monitors.sh.
bool replugMonitors(const std::string& lines);

// A key pressed and let go on `window`, as GDK hands the keyboard's keys to GTK (screen_station.cpp).
void pressKey(GtkWidget* window, guint keyval);

struct WindowBox {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowBox&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const WindowBox& b) {
  return out << b.width << "x" << b.height << "+" << b.x << "+" << b.y;
}

class ScreenShowStation {
 public:
  explicit ScreenShowStation(json config = json::object())
      : h_({.resourceRoot = binaryDir() / "web", .extraBody = ""}) {
    config_ = json{{"version", 3},          {"apiUrl", service_.apiUrl()}, {"eventSlug", "demo"},
                   {"sendFaces", false},    {"uploadOriginals", false},    {"eventName", "Ayşe & Mehmet"},
                   {"screenPaceSeconds", 5}};
    config_.update(config);
    fs::create_directories(h_.storageRoot());
    std::ofstream(h_.storageRoot() / "config.json") << config_.dump();
    fs::create_directories(photos());
    startPage();
  }

  GuiHarness& h() { return h_; }
  test::UploadServiceProcess& service() { return service_; }
  fs::path photos() const { return h_.home() / "photos"; }
  fs::path slideFolder() const { return h_.storageRoot() / "screen_slides"; }

  // The station's page, loaded again (as after a restart: it reads its state files).
  void startPage() {
    h_.evalJs("window.__before = true");
    webkit_web_view_load_uri(h_.webView(), "qvapp://local/app.html");
    ASSERT_TRUE(h_.pumpUntil(
        [&] {
          return h_.evalJs(
                     "!window.__before && window.__qvStation?.status().apiUrl ? "
                     "!document.getElementById('btn-screen').hidden : false") == true;
        },
        30000));
  }

  json station(const std::string& expression) {
    return h_.evalJs("(() => { const s = window.__qvStation; return " + expression + "; })()");
  }

  // Adds a photo of one colour by hand; answers its queue id.
  std::string addPhoto(const std::string& name, guint32 rgba, int width = 800, int height = 600) {
    const fs::path file = photos() / name;
    std::ofstream(file, std::ios::binary) << makeImage("jpeg", width, height, rgba);
    h_.callAsync("await window.__qvStation.addFiles([{path: " + json(file.string()).dump() + ", name: " +
                 json(name).dump() + ", size: " + std::to_string(fs::file_size(file)) + "}], 'manual'); return true;");
    const std::string qid = "s.items().find((i) => i.name === " + json(name).dump() + ")?.qid ?? null";
    EXPECT_TRUE(h_.pumpUntil([&] { return !station(qid).is_null(); }, 10000));
    return station(qid).get<std::string>();
  }

  std::string state(const std::string& qid) {
    return station("s.item(" + json(qid).dump() + ")?.state ?? ''").get<std::string>();
  }

  bool waitState(const std::string& qid, const std::string& wanted, int timeoutMs = 30000) {
    return h_.pumpUntil([&] { return state(qid) == wanted; }, timeoutMs);
  }

  std::string publish(const std::string& name, guint32 rgba) {
    const std::string qid = addPhoto(name, rgba);
    EXPECT_TRUE(waitState(qid, "done")) << name << " is " << state(qid);
    return qid;
  }

  void clickScreenButton() { h_.evalJs("document.getElementById('btn-screen').click(); true"); }

  // The show's window, when it is open.
  static GtkWindow* showWindow() {
    GtkWindow* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      GtkWindow* w = GTK_WINDOW(l->data);
      if (gtk_widget_get_visible(GTK_WIDGET(w)) && g_strcmp0(gtk_window_get_title(w), "Ekran gösterisi") == 0)
        found = w;
    }
    g_list_free(all);
    return found;
  }

  static WebKitWebView* showView() {
    GtkWindow* w = showWindow();
    return w ? WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(w))) : nullptr;
  }

  // Where the show's window is on the X screen (its real X window, not what was asked).
  static WindowBox showBox() {
    GtkWindow* w = showWindow();
    GdkWindow* surface = w ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
    if (!surface) return {};
    WindowBox box;
    gdk_window_get_origin(surface, &box.x, &box.y);
    box.width = gdk_window_get_width(surface);
    box.height = gdk_window_get_height(surface);
    return box;
  }

  bool waitShowBox(const WindowBox& wanted, int timeoutMs = 10000) {
    return h_.pumpUntil([&] { return showBox() == wanted; }, timeoutMs);
  }

  // A script's value in the show's page; null when the show is not open or the script failed.
  json show(const std::string& script) {
    WebKitWebView* view = showView();
    if (!view) return nullptr;
    const ScriptOutcome outcome = runScript(view, script, 10000);
    return outcome.done && outcome.error.empty() ? outcome.value : json(nullptr);
  }

  // The ids the show put on the wall, in order.
  json shownIds() {
    const json ids = show("window.__qvScreenStats ? window.__qvScreenStats.shown.map((s) => s.id) : []");
    return ids.is_array() ? ids : json::array();
  }

  bool waitShown(const std::string& qid, std::size_t after = 0, int timeoutMs = 15000) {
    return h_.pumpUntil(
        [&] {
          const json ids = shownIds();
          for (std::size_t i = after; i < ids.size(); ++i) {
            if (ids[i] == qid) return true;
          }
          return false;
        },
        timeoutMs);
  }

  json showState() { return show("window.__qvScreenState ? window.__qvScreenState() : null"); }

  // A key pressed on the show's window, through GTK as the keyboard's would be.
  void pressOnShow(guint keyval) {
    GtkWindow* w = showWindow();
    ASSERT_NE(w, nullptr);
    pressKey(GTK_WIDGET(w), keyval);
    h_.pumpFor(50);
  }

  json config() {
    std::ifstream in(h_.storageRoot() / "config.json");
    return json::parse(in, nullptr, false);
  }

 private:
  test::UploadServiceProcess service_;
  GuiHarness h_;
  json config_;
};

}  // namespace qv::testing
