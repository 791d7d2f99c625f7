/*
 * Keeps the page running when its web process dies, and shows a message once that happens too
 * often. The view and the message are two children of one stack, and the watch record hangs on
 * that stack as object data. A termination signal either schedules a reload on the main loop or
 * switches to the message, whose button clears the death history and loads the page again.
 */
#include "app/engine_watch_webkit.h"

#include "app/engine_restart.h"

#include <cstdio>
#include <vector>

namespace qv::app {
namespace {

constexpr const char* kWatchKey = "qv-engine-watch";

struct EngineWatch {
  WebKitWebView* view;  // one reference
  GtkStack* stack;
  std::string pageUrl;
  std::vector<int64_t> recentDeathsMs;
};

const char* reasonText(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    default:
      return "was terminated";
  }
}

// The address is built from the original `pageUrl` each time, so repeated restarts do not pile up
// marks. The page child is shown first, since the stack may be on the message.
void loadPageAgain(EngineWatch* watch) {
  gtk_stack_set_visible_child_name(watch->stack, "page");
  webkit_web_view_load_uri(watch->view, pageUrlAfterEngineDeath(watch->pageUrl).c_str());
}

void webProcessTerminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* watch = static_cast<EngineWatch*>(data);
  // The clock gives microseconds and the limit counts milliseconds. Being monotonic, it is not
  // disturbed when the system time is changed.
  const bool reload = reloadAfterEngineDeath(watch->recentDeathsMs, g_get_monotonic_time() / 1000);
  g_printerr("quorvel-station: the web engine %s; %s\n", reasonText(reason),
             reload ? "loading the page again" : "too often: the page stays stopped");
  if (!reload) {
    // The last picture of a dead page must not pass for a working station.
    gtk_stack_set_visible_child_name(watch->stack, "stopped");
    return;
  }
  // Loaded on the next turn of the loop, once WebKit has finished with the dead process.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer stack) -> gboolean {
        // The idle source holds a reference to the stack, and the watch is freed only with the
        // stack, so a window closed in between does not leave this callback with freed memory. The
        // destroy notify gives the reference back.
        if (auto* watch = static_cast<EngineWatch*>(g_object_get_data(G_OBJECT(stack), kWatchKey))) loadPageAgain(watch);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(watch->stack), [](gpointer stack) { g_object_unref(stack); });
}

void reloadClicked_cb(GtkButton*, gpointer data) {
  auto* watch = static_cast<EngineWatch*>(data);
  // Without this the old deaths would still count, and the next one could stop the page at once.
  watch->recentDeathsMs.clear();
  loadPageAgain(watch);
}

GtkWidget* buildStoppedMessage(EngineWatch* watch) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_size_request(box, 560, -1);
  GtkWidget* title = gtk_label_new(nullptr);
  // Escaping keeps characters such as & or < in the title from breaking the markup.
  char* markup = g_markup_printf_escaped("<span size='x-large' weight='bold'>%s</span>", kEngineStoppedTitle);
  gtk_label_set_markup(GTK_LABEL(title), markup);
  g_free(markup);
  GtkWidget* text = gtk_label_new(kEngineStoppedText);
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 70);
  gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
  GtkWidget* button = gtk_button_new_with_label(kEngineReloadButton);
  gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
  g_signal_connect(button, "clicked", G_CALLBACK(reloadClicked_cb), watch);
  gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  return box;
}

}  // namespace

GtkWidget* attachEngineWatch(WebKitWebView* view, const std::string& pageUrl) {
  GtkWidget* stack = gtk_stack_new();
  auto* watch = new EngineWatch{WEBKIT_WEB_VIEW(g_object_ref(view)), GTK_STACK(stack), pageUrl, {}};
  // The watch lives as long as the stack; the view may outlive both.
  g_object_set_data_full(G_OBJECT(stack), kWatchKey, watch, [](gpointer data) {
    auto* watch = static_cast<EngineWatch*>(data);
    // The delegate may still hold the view, so its signal must be disconnected before the watch it
    // points to is deleted.
    g_signal_handlers_disconnect_by_data(watch->view, watch);
    g_object_unref(watch->view);
    delete watch;
  });
  gtk_stack_add_named(GTK_STACK(stack), GTK_WIDGET(view), "page");
  gtk_stack_add_named(GTK_STACK(stack), buildStoppedMessage(watch), "stopped");
  gtk_stack_set_visible_child_name(GTK_STACK(stack), "page");
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(webProcessTerminated_cb), watch);
  return stack;
}

// Returns "page" or "stopped", the names given to the two children above; the string belongs to
// the stack.
const char* engineWatchShowing(GtkWidget* stack) { return gtk_stack_get_visible_child_name(GTK_STACK(stack)); }

}  // namespace qv::app
