#include "common/worker_pool.h"

#include <glib.h>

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

void runInWorker(std::function<void()> work) {
  auto* item = new std::function<void()>(std::move(work));
  g_thread_pool_push(workerPool(), item, nullptr);
}

}  // namespace qv::common
