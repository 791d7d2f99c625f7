#include "upload/upload_session_soup.h"

#include <future>

namespace qv::upload {
namespace {

struct Invocation {
  std::function<void(SoupSession*)> task;
  SoupSession* session;
};

gboolean runInvocation_cb(gpointer data) {
  auto* invocation = static_cast<Invocation*>(data);
  invocation->task(invocation->session);
  return G_SOURCE_REMOVE;
}

void freeInvocation(gpointer data) { delete static_cast<Invocation*>(data); }

}  // namespace

UploadSession::UploadSession() {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::promise<void> ready;
  auto readyFuture = ready.get_future();
  thread_ = std::thread([this, &ready] {
    g_main_context_push_thread_default(context_);
    // The session must be made on the thread whose context it serves.
    session_ = soup_session_new_with_options("timeout", kIdleTimeoutSeconds, nullptr);
    ready.set_value();
    g_main_loop_run(loop_);
    g_object_unref(session_);
    g_main_context_pop_thread_default(context_);
  });
  readyFuture.wait();
}

UploadSession::~UploadSession() {
  g_main_loop_quit(loop_);
  if (thread_.joinable()) thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void UploadSession::invoke(std::function<void(SoupSession*)> task) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, runInvocation_cb, new Invocation{std::move(task), session_}, freeInvocation);
  g_source_attach(source, context_);
  g_source_unref(source);
}

}  // namespace qv::upload
