/*
 * Attaches a style sheet to one window's own style context, so the rules do not reach its child
 * widgets.
 */
#include "common/window_style_gtk.h"

namespace qv::common {

void styleWindow(GtkWindow* window, const char* cssClass, const char* css) {
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window));
  gtk_style_context_add_class(style, cssClass);
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference, so this one can go.
  g_object_unref(provider);
}

}  // namespace qv::common
