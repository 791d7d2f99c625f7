#pragma once

#include "bridge/dispatcher.h"
#include "bridge/script_channel.h"
#include "hotfolder/folder_watch.h"
#include "hotfolder/hot_folder_scan.h"

#include <glib.h>

#include <set>
#include <string>

struct inotify_event;

namespace qv::hotfolder {

// Tells the page, through its __qvHotFolderEvent hook, what happens to the photo files of one
// folder (an inotify watch read on the main loop). Lives on the main thread: its events are
// delivered by the main loop, in the order the kernel reported them.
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
  static gboolean readable_cb(gint fd, GIOCondition condition, gpointer self);
  void readEvents();
  void handle(const inotify_event& event);
  void report(const std::string& name, FolderChange change) const;

  bridge::ScriptChannelPtr channel_;
  int fd_ = -1;
  guint source_ = 0;
  std::string folder_;
  ExtraExtensions extra_;
  // Photos written to since they were created, closed or moved in: their next write is no news.
  std::set<std::string> beingWritten_;
};

// "watchHotFolder" with `path`: one folder at a time, replaced by the next request, stopped by an
// empty path. Answered at once on the main thread.
void registerFolderWatchCommand(bridge::Dispatcher& dispatcher);

}  // namespace qv::hotfolder
