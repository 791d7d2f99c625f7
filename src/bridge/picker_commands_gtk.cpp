/*
 * Lets the user choose a folder or photos in a GTK dialog and answers the page with the paths.
 * Each command builds its dialog through newChooser, runs it, copies the result out, destroys the
 * dialog and only then replies. gtk_dialog_run holds the handler in a nested main loop, so other
 * main-loop work can run before it returns. The handlers must be called on the GTK main thread.
 */
#include "bridge/picker_commands_gtk.h"

#include "bridge/photo_files.h"
#include "common/gobject_ptr.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qv::bridge {
namespace {

using nlohmann::json;

constexpr std::array<const char*, 3> kPhotoMimeTypes = {"image/jpeg", "image/png", "image/webp"};

bool hasTakenExtension(const char* name, bool withRaw) {
  return hasPhotoExtension(name) || (withRaw && hasRawExtension(name));
}

// JPEG, PNG and WebP by content type, or by their extensions in any letter case; RAW files by
// their extensions when `data` is 1.
gboolean isPhotoFile_cb(const GtkFileFilterInfo* info, gpointer data) {
  const bool withRaw = GPOINTER_TO_INT(data) != 0;
  // GTK sets a bit in contains for each field it filled in, so a field is read only after its bit
  // and its pointer are checked. A type that does not match falls through to the names: "A.JPG"
  // with an unknown type still passes.
  if ((info->contains & GTK_FILE_FILTER_MIME_TYPE) && info->mime_type) {
    for (const char* type : kPhotoMimeTypes) {
      if (std::strcmp(info->mime_type, type) == 0) return TRUE;
    }
  }
  if ((info->contains & GTK_FILE_FILTER_DISPLAY_NAME) && info->display_name) {
    if (hasTakenExtension(info->display_name, withRaw)) return TRUE;
  }
  if ((info->contains & GTK_FILE_FILTER_FILENAME) && info->filename) {
    if (hasTakenExtension(info->filename, withRaw)) return TRUE;
  }
  return FALSE;
}

GtkWidget* newChooser(const char* title, GtkWindow* parent, GtkFileChooserAction action) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title, parent, action, "_İptal", GTK_RESPONSE_CANCEL, "_Seç",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // Local files only, since the replies carry file system paths, not URIs.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  return dialog;
}

void pickFolder(GtkWindow* parent, const Reply& reply) {
  GtkWidget* dialog = newChooser(kFolderPanelTitle, parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);

  std::string path;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    common::GCharPtr chosen(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    // path stays empty on cancel or when the choice has no local path, and both then end in the
    // same refusal below.
    if (chosen) path = chosen.get();
  }
  gtk_widget_destroy(dialog);

  if (path.empty() || !isBridgeText(path)) {
    reply.send({{"ok", false}});
    return;
  }
  reply.send({{"ok", true}, {"path", path}});
}

void pickPhotos(GtkWindow* parent, bool withRaw, const Reply& reply) {
  GtkWidget* dialog = newChooser(kPhotoPanelTitle, parent, GTK_FILE_CHOOSER_ACTION_OPEN);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, withRaw ? "Fotoğraflar (JPEG, PNG, WebP, RAW)" : "Fotoğraflar (JPEG, PNG, WebP)");
  const auto needs = static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_MIME_TYPE | GTK_FILE_FILTER_DISPLAY_NAME |
                                                     GTK_FILE_FILTER_FILENAME);
  // The flag travels inside the pointer value, so nothing is allocated and no destroy callback is
  // needed. needs lists the fields GTK should supply to the callback.
  gtk_file_filter_add_custom(filter, needs, isPhotoFile_cb, GINT_TO_POINTER(withRaw ? 1 : 0), nullptr);
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);  // takes the floating reference

  const bool accepted = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT;
  std::vector<std::string> chosen;
  if (accepted) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = files; item; item = item->next) {
      const char* file = static_cast<const char*>(item->data);
      // A name that cannot be written as JSON would lose the whole reply.
      if (isBridgeText(file)) chosen.emplace_back(file);
    }
    g_slist_free_full(files, g_free);
  }
  gtk_widget_destroy(dialog);

  // Cancel is told apart from an accepted choice whose names were all left out: that one answers
  // ok true with empty arrays.
  if (!accepted) {
    reply.send({{"ok", false}});
    return;
  }
  json paths = json::array();
  json items = json::array();
  // Both arrays are filled in step, so paths[i] and items[i] describe the same file.
  for (const auto& file : chosen) {
    paths.push_back(file);
    items.push_back(photoFileEntry(file));
  }
  reply.send({{"ok", true}, {"paths", std::move(paths)}, {"items", std::move(items)}});
}

}  // namespace

void registerPickerCommands(Dispatcher& dispatcher, std::function<GtkWindow*()> mainWindow) {
  // Both handlers share one copy of the callable and ask it for the window at each request, not at
  // registration.
  auto window = std::make_shared<std::function<GtkWindow*()>>(std::move(mainWindow));
  dispatcher.setHandler("pickFolder", [window](const json&, const Reply& reply) { pickFolder((*window)(), reply); });
  dispatcher.setHandler("pickPhotos", [window](const json& request, const Reply& reply) {
    pickPhotos((*window)(), asksForRaw(request), reply);
  });
}

}  // namespace qv::bridge
