#include "common/main_thread.h"

#include <glib.h>

#include <deque>
#include <mutex>

namespace qv::common {
namespace {

// One queue drained by one idle source: GLib does not promise FIFO order across separate idle
// sources, and replies and events must reach the page in the order they were produced.
struct MainQueue {
  std::mutex lock;
  std::deque<std::function<void()>> tasks;
  bool drainScheduled = false;
};

MainQueue& mainQueue() {
  static auto* queue = new MainQueue();  // lives as long as the process; never destroyed
  return *queue;
}

gboolean drainMainQueue_cb(gpointer) {
  MainQueue& queue = mainQueue();
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> guard(queue.lock);
    batch.swap(queue.tasks);
    queue.drainScheduled = false;
  }
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

}  // namespace

void postToMain(std::function<void()> task) {
  MainQueue& queue = mainQueue();
  std::lock_guard<std::mutex> guard(queue.lock);
  queue.tasks.push_back(std::move(task));
  if (!queue.drainScheduled) {
    queue.drainScheduled = true;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, drainMainQueue_cb, nullptr, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }
}

}  // namespace qv::common
