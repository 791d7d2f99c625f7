#include "bridge/default_handler_gtk.h"

namespace qv::bridge {
namespace {

void launched_cb(GObject*, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  g_app_info_launch_default_for_uri_finish(result, &error);
  g_clear_error(&error);
}

}  // namespace

void openWithDefaultHandler(GtkWindow* parent, const std::string& uri) {
  if (uri.empty()) return;
  GdkDisplay* display = parent ? gtk_widget_get_display(GTK_WIDGET(parent)) : gdk_display_get_default();
  GAppLaunchContext* context = display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : nullptr;
  // Asynchronous: finding the handler of a file on a slow share must not hold the window.
  g_app_info_launch_default_for_uri_async(uri.c_str(), context, nullptr, launched_cb, nullptr);
  if (context) g_object_unref(context);
}

}  // namespace qv::bridge
