/*
 * Answers the page's alert and confirm with a GTK dialog run in a nested main loop, so the signal
 * handler returns only after the dialog has closed. A confirm's answer is stored in WebKit's
 * dialog before the handler returns TRUE, which tells WebKit the request is handled.
 */
#include "app/script_dialogs_gtk.h"

namespace qv::app {
namespace {

constexpr const char* kHeading = "Quorvel Vorozira";

int runDialog(GtkWindow* parent, const char* message, bool confirm) {
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", kHeading);
  // The page's text is passed as an argument to "%s", so a percent sign in it is shown and not
  // read as a format.
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message);
  if (confirm) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Evet", GTK_RESPONSE_YES);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Vazgeç", GTK_RESPONSE_NO);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Tamam", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  }
  gtk_window_set_title(GTK_WINDOW(dialog), kHeading);
  // Escape or the window's close button gives GTK_RESPONSE_DELETE_EVENT, which matches neither
  // button.
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response;
}

gboolean scriptDialog_cb(WebKitWebView*, WebKitScriptDialog* dialog, gpointer parent) {
  const char* message = webkit_script_dialog_get_message(dialog);
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      runDialog(GTK_WINDOW(parent), message ? message : "", false);
      return TRUE;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: {
      const int response = runDialog(GTK_WINDOW(parent), message ? message : "", true);
      // Every way of closing the dialog other than "Evet" answers false.
      webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_YES);
      return TRUE;
    }
    default:
      return FALSE;  // prompts and before-unload keep the engine's own behaviour
  }
}

}  // namespace

void attachScriptDialogs(WebKitWebView* view, GtkWindow* parent) {
  // Ties the handler to `parent` as well as the view: it is disconnected once the window is gone.
  g_signal_connect_object(view, "script-dialog", G_CALLBACK(scriptDialog_cb), parent, G_CONNECT_DEFAULT);
}

}  // namespace qv::app
