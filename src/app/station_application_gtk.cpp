#include "app/station_application_gtk.h"

#include "app/storage_lock.h"
#include "app/storage_root.h"
#include "common/gobject_ptr.h"
#include "desktop/app_id.h"
#include "hotfolder/queue_blob_store.h"

#include <cstdio>
#include <string>

namespace qv::app {
namespace {

// A stateful action whose state is the storage root of the station that owns the bus name. A
// second process reads it to tell its own root's station from a station of another root that
// happens to own the application id on the same bus.
constexpr const char* kStorageRootAction = "storage-root";
constexpr guint kMessageSeconds = 20;

struct Station {
  LaunchOptions options;
  AppDelegate* delegate = nullptr;
};

void activate_cb(GApplication* application, gpointer data) {
  auto* station = static_cast<Station*>(data);
  if (station->delegate) {
    // A second start of the same station: bring its window to the front.
    if (GtkWindow* window = station->delegate->window()) gtk_window_present(window);
    return;
  }
  // The delegate lives for the whole process and is never torn down: work still running ends with it.
  station->delegate = new AppDelegate();
  station->delegate->launch(station->options);
  gtk_application_add_window(GTK_APPLICATION(application), station->delegate->window());
}

GtkApplication* registeredApplication(GApplicationFlags flags, const std::filesystem::path& root) {
  GtkApplication* app = gtk_application_new(desktop::kAppId, flags);
  GSimpleAction* action =
      g_simple_action_new_stateful(kStorageRootAction, nullptr, g_variant_new_string(root.c_str()));
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
  g_object_unref(action);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    g_printerr("quorvel-station: %s\n", error ? error->message : "could not register the application");
    g_clear_error(&error);
  }
  return app;
}

// True when the station owning the application id on the session bus is the one of `root`.
bool remoteStationOwns(GtkApplication* app, const std::filesystem::path& root) {
  if (!g_application_get_is_remote(G_APPLICATION(app))) return false;
  GVariant* state = g_action_group_get_action_state(G_ACTION_GROUP(app), kStorageRootAction);
  if (!state) return false;
  const bool same = g_variant_is_of_type(state, G_VARIANT_TYPE_STRING) && root == g_variant_get_string(state, nullptr);
  g_variant_unref(state);
  return same;
}

void showAlreadyOpen() {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                             kAlreadyOpenMessage);
  gtk_window_set_title(GTK_WINDOW(dialog), kAlreadyOpenMessage);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "Açık olan istasyonun penceresini kullanın.");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // The message goes away by itself: a station started by mistake leaves nothing open behind it.
  g_timeout_add_seconds(
      kMessageSeconds,
      [](gpointer dialog) -> gboolean {
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
        return G_SOURCE_REMOVE;
      },
      dialog);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// Another process holds the storage root: hand over to it and touch nothing.
int handOver(int argc, char** argv, const std::filesystem::path& root) {
  // Written as UTF-8 whatever the locale: g_printerr would turn the Turkish letters into "?".
  std::fprintf(stderr, "quorvel-station: %s (%s)\n", kAlreadyOpenMessage, root.c_str());
  if (!gtk_init_check(&argc, &argv)) return 0;
  common::GObjectPtr<GtkApplication> app(registeredApplication(G_APPLICATION_DEFAULT_FLAGS, root));
  if (remoteStationOwns(app.get(), root)) {
    g_application_activate(G_APPLICATION(app.get()));
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app.get())))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    return 0;
  }
  showAlreadyOpen();
  return 0;
}

}  // namespace

int runStation(int argc, char** argv, const LaunchOptions& options) {
  const std::filesystem::path root = storageRootIn(g_get_user_data_dir());
  // Held until the process ends.
  static StorageLock lock = StorageLock::acquire(root);
  if (lock.state() == StorageLock::State::busy) return handOver(argc, argv, root);
  if (lock.state() == StorageLock::State::failed) g_printerr("quorvel-station: no storage lock: %s\n", lock.error().c_str());
  // This process is the root's only station: no blob write is under way, and any temporary file of
  // one was left by a sudden stop.
  if (lock.state() == StorageLock::State::held) hotfolder::removeUnfinishedBlobWrites(root / "queue_blobs");

  GtkApplication* app = registeredApplication(G_APPLICATION_DEFAULT_FLAGS, root);
  if (g_application_get_is_remote(G_APPLICATION(app))) {
    // The id is owned by the station of another storage root (another HOME on the same bus).
    // This root has no station yet: run as an instance of its own.
    g_object_unref(app);
    app = registeredApplication(G_APPLICATION_NON_UNIQUE, root);
  }
  auto* station = new Station{options};
  g_signal_connect(app, "activate", G_CALLBACK(activate_cb), station);
  // Arguments are not the application's business: pass only the program name.
  char* programOnly[] = {argv[0], nullptr};
  return g_application_run(G_APPLICATION(app), 1, programOnly);
}

}  // namespace qv::app
