#pragma once

#include "bridge/dispatcher.h"
#include "bridge/script_channel.h"
#include "hotfolder/hot_folder_scan.h"

#include <gio/gio.h>

#include <string>

namespace qv::hotfolder {

// Tells the page, through its __qvHotFolderEvent hook, what happens to the photo files of one
// folder (an inotify watch through GIO). Lives on the main thread: its events are delivered by
// the main loop, in the order they happened.
class FolderWatch {
 public:
  explicit FolderWatch(bridge::ScriptChannelPtr channel);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Watches `folder` instead of the folder watched so far; false (and nothing watched) when it is
  // no folder or cannot be watched. Files with the `extra` extensions are reported too.
  bool watch(const std::string& folder, ExtraExtensions extra = {});
  void stop();
  const std::string& folder() const { return folder_; }

 private:
  static void changed_cb(GFileMonitor* monitor, GFile* file, GFile* other, GFileMonitorEvent event, gpointer self);
  void report(GFile* file, int change) const;

  bridge::ScriptChannelPtr channel_;
  GFileMonitor* monitor_ = nullptr;
  GFile* folderFile_ = nullptr;
  std::string folder_;
  ExtraExtensions extra_;
};

// "watchHotFolder" with `path`: one folder at a time, replaced by the next request, stopped by an
// empty path. Answered at once on the main thread.
void registerFolderWatchCommand(bridge::Dispatcher& dispatcher);

}  // namespace qv::hotfolder
