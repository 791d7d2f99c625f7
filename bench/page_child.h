#pragma once

// The two programs that the start-up and memory benchmarks compare, run as child processes of
// the benchmark: the station's real launch sequence with its real page, and a minimal
// WebKitGTK program (a window, a plain WebKitWebView, a "qvNative" handler that echoes a reply)
// loading the same page from a file: URL.
//
// Both get the same document-start script: it wraps the page's reply hook and, when the page's
// first bridge reply has been handled, tells the program through a "qvBench" message handler.
// The program then prints "reply <CLOCK_MONOTONIC microseconds>".

#include "app/app_delegate_gtk.h"
#include "app/window_frame.h"
#include "bench_support.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace qv::bench {

inline std::filesystem::path webDir() { return std::filesystem::path(QV_SOURCE_DIR) / "web"; }

constexpr const char* kFirstReplyProbe = R"JS((() => {
  let hook;
  let reported = false;
  Object.defineProperty(window, '__qvNativeReply', {
    configurable: true,
    get() { return hook; },
    set(fn) {
      if (typeof fn !== 'function') { hook = fn; return; }
      hook = function (...args) {
        const result = fn.apply(this, args);
        if (!reported) {
          reported = true;
          window.webkit.messageHandlers.qvBench.postMessage(String(args[0]));
        }
        return result;
      };
    },
  });
})();)JS";

struct PageChildOptions {
  bool station = true;
  bool quitOnReply = true;  // start-up samples end at the first reply
  int holdMs = 0;           // memory samples: settle this long after the reply, then print "ready"
};

inline PageChildOptions* pageChildOptions() {
  static PageChildOptions options;
  return &options;
}

inline void benchMessage_cb(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  static bool seen = false;
  if (seen) return;
  seen = true;
  std::printf("reply %lld\n", static_cast<long long>(nowUs()));
  std::fflush(stdout);
  const PageChildOptions& options = *pageChildOptions();
  if (options.quitOnReply) {
    gtk_main_quit();
    return;
  }
  g_timeout_add(
      options.holdMs,
      +[](gpointer) -> gboolean {
        std::printf("ready\n");
        std::fflush(stdout);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

inline void installProbe(WebKitUserContentManager* manager) {
  WebKitUserScript* script = webkit_user_script_new(kFirstReplyProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  g_signal_connect(manager, "script-message-received::qvBench", G_CALLBACK(benchMessage_cb), nullptr);
  webkit_user_content_manager_register_script_message_handler(manager, "qvBench");
}

// The minimal program's bridge: answers every message at once by evaluating the reply script.
// "getSystemState" gets the shape of an empty station's answer so the page starts as it would.
inline void echoMessage_cb(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_object(value)) return;
  JSCValue* reqIdValue = jsc_value_object_get_property(value, "reqId");
  JSCValue* cmdValue = jsc_value_object_get_property(value, "cmd");
  gchar* reqId = jsc_value_to_string(reqIdValue);
  gchar* cmd = jsc_value_to_string(cmdValue);
  nlohmann::json payload = {{"ok", true}};
  if (std::string(cmd) == "getSystemState") {
    const std::string root = std::string(g_get_user_data_dir()) + "/Quorvel";
    payload = {{"ok", true},
               {"printers", nlohmann::json::array()},
               {"defaultPrinter", ""},
               {"machineId", "00000000-0000-0000-0000-000000000000"},
               {"machineName", "bench (Linux)"},
               {"config", nlohmann::json::object()},
               {"offlineQueue", nlohmann::json::array()},
               {"originalsMap", nlohmann::json::object()},
               {"processedFiles", nlohmann::json::object()},
               {"appSupportPath", root}};
  }
  const std::string script =
      "window.__qvNativeReply && window.__qvNativeReply(" + nlohmann::json(reqId).dump() + ", " + payload.dump() + ");";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.data(), gssize(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  g_free(reqId);
  g_free(cmd);
  g_object_unref(reqIdValue);
  g_object_unref(cmdValue);
}

inline void launchMinimal() {
  // The same window size as the station's, so both draw the same amount of page.
  std::optional<app::Rect> workArea;
  if (GdkDisplay* display = gdk_display_get_default()) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      workArea = app::Rect{double(area.x), double(area.y), double(area.width), double(area.height)};
    }
  }
  const app::Rect frame = app::mainWindowFrame(workArea);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), int(frame.width), int(frame.height));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect(manager, "script-message-received::qvNative", G_CALLBACK(echoMessage_cb), view);
  webkit_user_content_manager_register_script_message_handler(manager, "qvNative");
  installProbe(manager);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  const std::string url = "file://" + (webDir() / "app.html").string();
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
}

inline void launchStation() {
  // Never torn down, as in the station's own main.
  auto* delegate = new app::AppDelegate();
  delegate->launch({webDir()});
  installProbe(delegate->contentManager());
}

// The child's whole life: `home` becomes HOME, then the chosen program runs until the first
// reply (start-up) or until its stdin closes (memory).
inline int runPageChild(int argc, char** argv, const std::filesystem::path& home, PageChildOptions options) {
  useHome(home);
  *pageChildOptions() = options;
  gtk_init(&argc, &argv);
  if (options.station)
    launchStation();
  else
    launchMinimal();
  if (!options.quitOnReply) {
    g_unix_fd_add(
        STDIN_FILENO, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
        +[](gint fd, GIOCondition, gpointer) {
          char byte;
          if (read(fd, &byte, 1) > 0) return gboolean(G_SOURCE_CONTINUE);
          gtk_main_quit();
          return gboolean(G_SOURCE_REMOVE);
        },
        nullptr);
  }
  gtk_main();
  return 0;
}

}  // namespace qv::bench
