/*
 * Watches one folder through a GIO monitor and posts a script to the page for changes to its
 * photos. changed_cb translates GIO's event kinds into FolderChange values, and report() filters
 * by place, name and file type before posting. The monitor, folder path and extra extensions are
 * set together by watch() and cleared together by stop(). The command handler at the end maps page
 * requests onto those two calls.
 */
#include "hotfolder/folder_watch_gio.h"

#include "hotfolder/finder_drop.h"
#include "hotfolder/folder_watch.h"
#include "hotfolder/hot_folder_scan.h"

#include <sys/stat.h>

#include <memory>
#include <optional>

namespace qv::hotfolder {

FolderWatch::FolderWatch(bridge::ScriptChannelPtr channel) : channel_(std::move(channel)) {}

FolderWatch::~FolderWatch() { stop(); }

bool FolderWatch::watch(const std::string& folder, ExtraExtensions extra) {
  // Comes before any check, so a failed call also ends the former watch and leaves folder() empty.
  stop();
  if (!g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) return false;
  GFile* file = g_file_new_for_path(folder.c_str());
  // Moves are reported as moves: a photo renamed into place from a temporary name is one event.
  GFileMonitor* monitor = g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
  if (!monitor) {
    g_object_unref(file);
    return false;
  }
  // The object takes over one reference to each here, which stop() gives back.
  monitor_ = monitor;
  folderFile_ = file;
  folder_ = folder;
  extra_ = extra;
  // The monitor gets a bare pointer and does not keep this object alive; the destructor's stop()
  // removes the handler in time.
  g_signal_connect(monitor_, "changed", G_CALLBACK(changed_cb), this);
  return true;
}

void FolderWatch::stop() {
  if (monitor_) {
    // Disconnect first: a cancelled monitor may still have events queued for this object.
    g_signal_handlers_disconnect_by_data(monitor_, this);
    g_file_monitor_cancel(monitor_);
    g_object_unref(monitor_);
    monitor_ = nullptr;
  }
  if (folderFile_) {
    g_object_unref(folderFile_);
    folderFile_ = nullptr;
  }
  folder_.clear();
  extra_ = {};
}

void FolderWatch::changed_cb(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer data) {
  const auto* self = static_cast<FolderWatch*>(data);
  switch (event) {
    case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
      self->report(file, static_cast<int>(FolderChange::Closed));
      break;
    case G_FILE_MONITOR_EVENT_MOVED_IN:
      self->report(file, static_cast<int>(FolderChange::MovedIn));
      break;
    // One rename becomes two reports, old name first. Renaming "b.jpg" to "c.jpg" gives deleted,
    // then movedIn; renaming ".b.jpg" to "b.jpg" gives only movedIn, since report() drops hidden
    // names.
    case G_FILE_MONITOR_EVENT_RENAMED:
      self->report(file, static_cast<int>(FolderChange::Deleted));
      if (other) self->report(other, static_cast<int>(FolderChange::MovedIn));
      break;
    case G_FILE_MONITOR_EVENT_DELETED:
    case G_FILE_MONITOR_EVENT_MOVED_OUT:
      self->report(file, static_cast<int>(FolderChange::Deleted));
      break;
    case G_FILE_MONITOR_EVENT_CREATED:
    case G_FILE_MONITOR_EVENT_CHANGED:
      self->report(file, static_cast<int>(FolderChange::Changed));
      break;
    default:
      break;
  }
}

void FolderWatch::report(GFile* file, int changeValue) const {
  const auto change = static_cast<FolderChange>(changeValue);
  // Only direct children count, which also leaves out events about the watched folder itself.
  if (!file || !folderFile_ || !g_file_has_parent(file, folderFile_)) return;
  std::unique_ptr<char, decltype(&g_free)> name(g_file_get_basename(file), g_free);
  if (!name || !isScanCandidateName(name.get(), extra_)) return;

  // Stays empty for a deletion, where there is no file left to measure; the payload then carries
  // size 0 and an empty sig.
  std::optional<std::int64_t> size;
  if (change != FolderChange::Deleted) {
    // The file's own entry, as the scan reads it: a link or a folder with a photo's name is no photo.
    const std::string path = joinPathComponent(folder_, name.get());
    struct stat info {};
    // A file that vanished again before this look is passed over without an event.
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    size = static_cast<std::int64_t>(info.st_size);
  }
  auto script = folderEventScript(folderEventPayload(folder_, name.get(), change, size));
  if (script) channel_->post(std::move(*script));
}

void registerFolderWatchCommand(bridge::Dispatcher& dispatcher) {
  // The handler's copy of this pointer keeps the watch alive between requests, so each request
  // acts on the same object.
  auto watch = std::make_shared<FolderWatch>(dispatcher.channel());
  dispatcher.setHandler("watchHotFolder", [watch](const nlohmann::json& request, const bridge::Reply& reply) {
    const auto checked = checkWatchRequest(request);
    if (!checked.path) {
      reply.send(checked.refusal);
      return;
    }
    // Set before the path is looked at: a stop request or a folder that cannot be watched still
    // changes what drops accept, while a refused request does not.
    setDropsTakeRaw(checked.extra.raw);
    if (checked.path->empty()) {
      watch->stop();
      reply.send({{"ok", true}, {"watching", false}});
      return;
    }
    if (!watch->watch(*checked.path, checked.extra)) {
      reply.send({{"ok", false}, {"watching", false}, {"error", "Klasör izlenemiyor: " + *checked.path}});
      return;
    }
    reply.send({{"ok", true}, {"watching", true}});
  });
}

}  // namespace qv::hotfolder
