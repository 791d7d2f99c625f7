#include "hotfolder/folder_watch_inotify.h"

#include "hotfolder/folder_watch.h"
#include "hotfolder/hot_folder_scan.h"

#include <glib-unix.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

namespace qv::hotfolder {
namespace {

// Closes, moves and deletes of the folder's entries, and the first write after each of them.
constexpr std::uint32_t kWatched =
    IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_ONLYDIR;

}  // namespace

FolderWatch::FolderWatch(bridge::ScriptChannelPtr channel) : channel_(std::move(channel)) {}

FolderWatch::~FolderWatch() { stop(); }

bool FolderWatch::watch(const std::string& folder, ExtraExtensions extra) {
  stop();
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return false;
  if (inotify_add_watch(fd, folder.c_str(), kWatched) < 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  folder_ = folder;
  extra_ = extra;
  source_ = g_unix_fd_add(fd_, G_IO_IN, readable_cb, this);
  return true;
}

void FolderWatch::stop() {
  // The source goes first: no callback may read a closed descriptor.
  if (source_) {
    g_source_remove(source_);
    source_ = 0;
  }
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  folder_.clear();
  extra_ = {};
  beingWritten_.clear();
}

gboolean FolderWatch::readable_cb(gint, GIOCondition, gpointer data) {
  static_cast<FolderWatch*>(data)->readEvents();
  return G_SOURCE_CONTINUE;
}

void FolderWatch::readEvents() {
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t length = read(fd_, buffer, sizeof buffer);
    if (length < 0 && errno == EINTR) continue;
    if (length <= 0) return;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      handle(*event);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

void FolderWatch::handle(const inotify_event& event) {
  if (event.mask & IN_Q_OVERFLOW) {
    // Events were lost: whatever was being written is looked at again by the page's scans.
    beingWritten_.clear();
    return;
  }
  if (event.len == 0 || (event.mask & IN_ISDIR)) return;
  const std::string name(event.name, strnlen(event.name, event.len));
  if (!isScanCandidateName(name, extra_)) return;

  if (event.mask & (IN_CREATE | IN_MODIFY)) {
    // One "changed" per spell of writing: the page needs to hear that more is coming, not every write.
    if (beingWritten_.insert(name).second) report(name, FolderChange::Changed);
  }
  if (event.mask & IN_CLOSE_WRITE) {
    beingWritten_.erase(name);
    report(name, FolderChange::Closed);
  }
  if (event.mask & IN_MOVED_TO) {
    beingWritten_.erase(name);
    report(name, FolderChange::MovedIn);
  }
  if (event.mask & (IN_MOVED_FROM | IN_DELETE)) {
    beingWritten_.erase(name);
    report(name, FolderChange::Deleted);
  }
}

void FolderWatch::report(const std::string& name, FolderChange change) const {
  const std::string path = joinPathComponent(folder_, name);
  std::optional<std::int64_t> size;
  std::optional<std::int64_t> mtime;
  if (change != FolderChange::Deleted) {
    // The file's own entry, as the scan reads it: a link or a folder with a photo's name is no photo.
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    size = static_cast<std::int64_t>(info.st_size);
    mtime = wholeSecondsTowardZero(info.st_mtim);
  }
  if (auto script = folderEventScript(folderEventPayload(folder_, name, change, size)))
    channel_->post(std::move(*script));
  // A writer closed it or it was moved in whole: the page may take it at once, as a scan lists it.
  const bool finished = change == FolderChange::Closed || change == FolderChange::MovedIn;
  if (finished && *size > kSmallestIgnoredSize) {
    if (auto script = folderEventScript(folderEventPayload(folder_, name, FolderChange::Complete, size, mtime)))
      channel_->post(std::move(*script));
  }
}

void registerFolderWatchCommand(bridge::Dispatcher& dispatcher) {
  auto watch = std::make_shared<FolderWatch>(dispatcher.channel());
  dispatcher.setHandler("watchHotFolder", [watch](const nlohmann::json& request, const bridge::Reply& reply) {
    const auto checked = checkWatchRequest(request);
    if (!checked.path) {
      reply.send(checked.refusal);
      return;
    }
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
