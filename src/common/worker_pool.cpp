#include "common/worker_pool.h"

#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace qv::common {
namespace {

void runWorkItem_cb(gpointer data, gpointer) {
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(data));
  (*work)();
}

GThreadPool* workerPool() {
  // Not exclusive, no upper limit: every work item starts at once, as a concurrent queue would.
  static GThreadPool* pool = g_thread_pool_new(runWorkItem_cb, nullptr, -1, FALSE, nullptr);
  return pool;
}

void runBackgroundItem_cb(gpointer data, gpointer) {
  // Each of the pool's threads lowers its own priority once; a thread cannot raise it again, so
  // these threads serve nothing else.
  thread_local const bool lowered = [] {
    const auto self = static_cast<id_t>(gettid());
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, self);
    return errno == 0 && setpriority(PRIO_PROCESS, self, std::min(19, nice + kBackgroundNice)) == 0;
  }();
  (void)lowered;
  runWorkItem_cb(data, nullptr);
}

GThreadPool* backgroundPool() {
  static GThreadPool* pool = g_thread_pool_new(runBackgroundItem_cb, nullptr, 2, FALSE, nullptr);
  return pool;
}

GThreadPool* fileQueue() {
  // One thread at most: GLib's pool hands out its items first in, first out.
  static GThreadPool* pool = g_thread_pool_new(runWorkItem_cb, nullptr, 1, FALSE, nullptr);
  return pool;
}

}  // namespace

void runInFileQueue(std::function<void()> work) {
  auto* item = new std::function<void()>(std::move(work));
  g_thread_pool_push(fileQueue(), item, nullptr);
}

void runInBackground(std::function<void()> work) {
  auto* item = new std::function<void()>(std::move(work));
  g_thread_pool_push(backgroundPool(), item, nullptr);
}

void runInBackgroundAfter(std::chrono::milliseconds delay, std::function<void()> work) {
  auto* item = new std::function<void()>(std::move(work));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        auto* due = static_cast<std::function<void()>*>(data);
        runInBackground(std::move(*due));
        return G_SOURCE_REMOVE;
      },
      item, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void runInWorker(std::function<void()> work) {
  auto* item = new std::function<void()>(std::move(work));
  g_thread_pool_push(workerPool(), item, nullptr);
}

}  // namespace qv::common
