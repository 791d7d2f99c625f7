#include "app/page_guard_webkit.h"

#include "bridge/default_handler_gtk.h"

#include <gtk/gtk.h>

#include <cstring>

namespace qv::app {
namespace {

void openWithSystem(WebKitWebView* view, const char* uri) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  bridge::openWithDefaultHandler(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr, uri);
}

gboolean decidePolicy_cb(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The station has one window: a new-window request opens outside it.
    if (!target.empty() && !isOwnPageUri(target)) openWithSystem(view, uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (isOwnPageUri(target)) return FALSE;
  // WebKitGTK does not tell a sub-frame's navigation from the main frame's. A link the user
  // clicked opens in the browser; anything else that would leave "qvapp" (a script, a frame of
  // another origin) is refused without side effects, so foreign content can't pop up programs.
  const bool byUser = webkit_navigation_action_is_user_gesture(action) ||
                      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (byUser && !target.empty()) openWithSystem(view, uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

bool isOwnPageUri(std::string_view uri) { return uri.substr(0, 6) == "qvapp:"; }

void attachPageGuard(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(decidePolicy_cb), nullptr);
}

}  // namespace qv::app
