#include "upload/upload_session_soup.h"

#include "upload/body_stream_gio.h"
#include "upload/send_progress.h"

#include <atomic>
#include <cstdlib>
#include <future>
#include <utility>

namespace qv::upload {
namespace {

// Owned by the GSource that carries it and deleted by freeInvocation when that source goes away,
// whether or not the task ran.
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

// Atomic because tasks may be created on any thread. It is incremented before use, so the first
// task gets 1.
std::atomic<TaskId> lastTaskId{0};

// A source that fires at a ready time that can be moved cheaply on every byte of progress.
gboolean dispatchTimer_cb(GSource*, GSourceFunc callback, gpointer data) { return callback(data); }
// With no prepare or check function, GLib dispatches the source on its ready time alone.
GSourceFuncs timerFuncs = {nullptr, nullptr, dispatchTimer_cb, nullptr, nullptr, nullptr};

// The caller gets its own reference besides the context's, and gives it back through destroyTimer.
GSource* newTimer(GMainContext* context, unsigned seconds, GSourceFunc callback, gpointer data) {
  GSource* source = g_source_new(&timerFuncs, sizeof(GSource));
  g_source_set_callback(source, callback, data, nullptr);
  // Ready times are in microseconds, so 45 seconds adds 45000000. Widening to 64 bits first keeps
  // the product from wrapping, which 32 bits would do from 4295 seconds on.
  g_source_set_ready_time(source, g_get_monotonic_time() + gint64(seconds) * G_USEC_PER_SEC);
  g_source_attach(source, context);
  return source;
}

// Sets the caller's pointer to null, so a second call does nothing. A timeout relies on this:
// taskTimedOut_cb destroys both timers and finish() then asks for it again.
void destroyTimer(GSource*& source) {
  if (!source) return;
  g_source_destroy(source);
  g_source_unref(source);
  source = nullptr;
}

// The same words GLib uses when a socket times out, in the user's language.
std::string timedOutMessage() { return g_dgettext("glib20", "Socket I/O timed out"); }

std::string replyTooLargeMessage() {
  return "Sunucunun yanıtı çok büyük (" + std::to_string(UploadSession::kMaxReplyBytes / 1024) + " KB'tan fazla)";
}

// The reply is read in pieces of this size, and kept only up to UploadSession::kMaxReplyBytes.
constexpr gsize kReplyReadBytes = 64 * 1024;

// Drops the stream reference that finish() left to the pending close. The result of closing is
// ignored, as the outcome has already been delivered.
void streamClosed_cb(GObject* source, GAsyncResult* result, gpointer) {
  g_input_stream_close_finish(G_INPUT_STREAM(source), result, nullptr);
  g_object_unref(source);
}

void freeBody(gpointer data) { std::free(data); }

bool hasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

}  // namespace

struct UploadTask::State {
  TaskId id = 0;
  UploadRequest request;
  ProgressHandler progress;
  CompletionHandler completion;
};

// The special members are defined here, where State is a complete type; unique_ptr could not
// delete it from the header.
UploadTask::UploadTask(std::unique_ptr<State> state) : state_(std::move(state)) {}
UploadTask::UploadTask(UploadTask&&) noexcept = default;
UploadTask& UploadTask::operator=(UploadTask&&) noexcept = default;
UploadTask::~UploadTask() = default;
TaskId UploadTask::identifier() const { return state_->id; }

namespace {

// One request on the upload thread, from its start to its completion.
struct RunningTask {
  TaskId id = 0;
  SoupMessage* message = nullptr;
  GCancellable* cancellable = nullptr;
  SendProgress sent{0};
  ProgressHandler progress;
  CompletionHandler completion;
  unsigned idleSeconds = 0;
  GSource* idleTimer = nullptr;
  GSource* deadlineTimer = nullptr;
  bool timedOut = false;
  GInputStream* stream = nullptr;  // the reply's body, once its headers are in
  std::string body;
  // The request's body: in memory, or its start in memory and a file read from disk as it is sent.
  GBytes* requestHead = nullptr;
  std::shared_ptr<const StreamedFile> requestFile;
  // Set without any GError, so finish() has to test it before it takes a missing error for
  // success.
  bool tooLarge = false;
  // The last time bytes moved. The idle timer is not moved on every chunk (each move wakes the
  // upload thread's loop again); when it fires it looks here and sleeps on if there was activity.
  gint64 lastActivity = 0;

  void touch() { lastActivity = g_get_monotonic_time(); }
  gint64 idleDeadline() const { return lastActivity + gint64(idleSeconds) * G_USEC_PER_SEC; }
};

gboolean taskTimedOut_cb(gpointer data);

// With a 45 second limit and the last activity at second 30, the timer fires at 45, sees a
// deadline of 75 and sleeps until then.
gboolean idleTimerFired_cb(gpointer data) {
  auto* task = static_cast<RunningTask*>(data);
  if (g_get_monotonic_time() < task->idleDeadline()) {
    // The ready time must be moved before continuing; one left in the past would fire again at
    // once.
    g_source_set_ready_time(task->idleTimer, task->idleDeadline());
    return G_SOURCE_CONTINUE;
  }
  return taskTimedOut_cb(data);
}

// Shared by the idle and the deadline timer. It does not free the task: cancelling makes the
// pending send or read fail, and that callback goes on to finish(). One of the destroyed timers is
// the source now running, which GLib keeps alive until the dispatch returns.
gboolean taskTimedOut_cb(gpointer data) {
  auto* task = static_cast<RunningTask*>(data);
  task->timedOut = true;
  destroyTimer(task->idleTimer);
  destroyTimer(task->deadlineTimer);
  g_cancellable_cancel(task->cancellable);
  return G_SOURCE_REMOVE;
}

void wroteBodyData_cb(SoupMessage*, guint chunkSize, gpointer data) {
  auto* task = static_cast<RunningTask*>(data);
  // Every chunk counts as activity, including those that addChunk chooses not to report.
  task->touch();
  if (task->sent.addChunk(chunkSize) && task->progress) {
    task->progress(task->id, task->sent.sent(), task->sent.expected());
  }
}

void activity_cb(SoupMessage*, gpointer data) { static_cast<RunningTask*>(data)->touch(); }

// Gives the message its body from the start. The HTTP layer drops a body it has begun to send when
// it restarts the message (a connection that closed under it), so a restart is given it again.
void setRequestBody(RunningTask* task) {
  if (!task->requestFile) {
    soup_message_set_request_body_from_bytes(task->message, nullptr, task->requestHead);
    return;
  }
  GInputStream* stream = newBodyStream(task->requestHead, task->requestFile);
  const auto length = static_cast<gssize>(g_bytes_get_size(task->requestHead) + task->requestFile->length());
  soup_message_set_request_body(task->message, nullptr, stream, length);
  g_object_unref(stream);
}

void restarted_cb(SoupMessage*, gpointer data) {
  auto* task = static_cast<RunningTask*>(data);
  task->touch();
  task->sent.restart();
  setRequestBody(task);
}

void readReply(std::unique_ptr<RunningTask> task);

// Ends the request: the outcome goes to the completion, `error` (taken) says what went wrong.
void finish(std::unique_ptr<RunningTask> task, GError* error) {
  destroyTimer(task->idleTimer);
  destroyTimer(task->deadlineTimer);
  g_signal_handlers_disconnect_by_data(task->message, task.get());

  TransferOutcome outcome;
  if (task->tooLarge) {
    outcome.transportError = replyTooLargeMessage();
  } else if (error) {
    outcome.transportError = task->timedOut ? timedOutMessage() : std::string(error->message);
  } else {
    outcome.body = std::move(task->body);
  }
  if (error) g_error_free(error);
  if (task->stream) {
    // A reply not read to its end must not be read on by the close: end the exchange first.
    if (!outcome.body) g_cancellable_cancel(task->cancellable);
    g_input_stream_close_async(task->stream, G_PRIORITY_DEFAULT, nullptr, streamClosed_cb, nullptr);
  }
  g_object_unref(task->message);
  g_object_unref(task->cancellable);
  g_bytes_unref(task->requestHead);
  task->requestFile.reset();
  if (task->completion) task->completion(task->id, std::move(outcome));
}

void replyRead_cb(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the ownership that readReply() gave up for the read.
  std::unique_ptr<RunningTask> task(static_cast<RunningTask*>(data));
  GError* error = nullptr;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (!chunk) return finish(std::move(task), error);
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk, &size));
  // An empty chunk marks the end of the stream, so the reply is complete.
  if (size == 0) {
    g_bytes_unref(chunk);
    return finish(std::move(task), nullptr);
  }
  // Checked before appending, so the body never exceeds the limit. A reply of exactly 1048576
  // bytes passes; 1000000 held plus 65536 new ends the request.
  if (task->body.size() + size > UploadSession::kMaxReplyBytes) {
    g_bytes_unref(chunk);
    task->tooLarge = true;
    return finish(std::move(task), nullptr);
  }
  task->body.append(bytes, size);
  g_bytes_unref(chunk);
  readReply(std::move(task));
}

void readReply(std::unique_ptr<RunningTask> task) {
  // The C callback can carry only a plain pointer, so ownership rests with the pending read until
  // replyRead_cb wraps it again.
  RunningTask* raw = task.release();
  g_input_stream_read_bytes_async(raw->stream, kReplyReadBytes, G_PRIORITY_DEFAULT, raw->cancellable, replyRead_cb,
                                  raw);
}

void sent_cb(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RunningTask> task(static_cast<RunningTask*>(data));
  GError* error = nullptr;
  task->stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
  // With no stream there is nothing to close, and finish() skips that step.
  if (!task->stream) return finish(std::move(task), error);
  readReply(std::move(task));
}

}  // namespace

UploadSession::UploadSession() {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::promise<void> ready;
  auto readyFuture = ready.get_future();
  thread_ = std::thread([this, &ready] {
    // libsoup delivers asynchronous results to the thread's default context, so this must come
    // before the session is made.
    g_main_context_push_thread_default(context_);
    // The session must be made on the thread whose context it serves.
    session_ = soup_session_new_with_options("timeout", kIdleTimeoutSeconds, "max-conns-per-host",
                                             kMaxConnectionsPerHost, nullptr);
    ready.set_value();
    g_main_loop_run(loop_);
    // The session is released on its own thread while its context is still the default.
    g_object_unref(session_);
    g_main_context_pop_thread_default(context_);
  });
  // Waiting keeps `ready` alive while the thread refers to it, and ensures session_ is set before
  // invoke() can read it.
  readyFuture.wait();
}

UploadSession::~UploadSession() {
  // Quitting goes through the queue like any other task, so work submitted earlier is started
  // first. The destructor must not run on the upload thread, which cannot join itself.
  invoke([this](SoupSession*) { g_main_loop_quit(loop_); });
  if (thread_.joinable()) thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void UploadSession::invoke(std::function<void(SoupSession*)> task) {
  GSource* source = g_idle_source_new();
  // Idle sources normally run below I/O and timers, so a busy upload could hold tasks back. At
  // equal priority, sources run in the order they were attached.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, runInvocation_cb, new Invocation{std::move(task), session_}, freeInvocation);
  g_source_attach(source, context_);
  g_source_unref(source);
}

UploadTask UploadSession::uploadTask(UploadRequest request, ProgressHandler progress, CompletionHandler completion) {
  auto state = std::make_unique<UploadTask::State>();
  state->id = ++lastTaskId;
  state->request = std::move(request);
  state->progress = std::move(progress);
  state->completion = std::move(completion);
  return UploadTask(std::move(state));
}

void UploadSession::resume(UploadTask task) {
  std::shared_ptr<UploadTask::State> state(std::move(task.state_));
  invoke([this, state](SoupSession* session) {
    auto running = std::make_unique<RunningTask>();
    running->id = state->id;
    running->progress = std::move(state->progress);
    running->completion = std::move(state->completion);
    running->idleSeconds = state->request.idleTimeoutSeconds;

    UploadRequest& request = state->request;
    running->message = soup_message_new(SOUP_METHOD_POST, request.url.c_str());
    if (!running->message) {
      // Callers check the URL first; this only guards against a text the HTTP layer reads differently.
      TransferOutcome outcome;
      outcome.transportError = g_dgettext("libsoup-3.0", "Invalid URL");
      if (running->completion) running->completion(running->id, std::move(outcome));
      return;
    }
    const std::string contentType = request.body.contentTypeHeader();
    const MultipartBody::Released released = request.body.release();
    running->requestHead = g_bytes_new_with_free_func(released.data, released.size, freeBody, released.data);
    running->requestFile = std::move(request.file);
    setRequestBody(running.get());
    SoupMessageHeaders* headers = soup_message_get_request_headers(running->message);
    soup_message_headers_replace(headers, "Content-Type", contentType.c_str());
    // A header value cannot hold a line break; the HTTP layer would drop it with a warning.
    if (!hasLineBreak(request.machineId))
      soup_message_headers_replace(headers, "X-QV-Machine", request.machineId.c_str());
    if (!request.authorization.empty())
      soup_message_headers_replace(headers, "Authorization", request.authorization.c_str());

    running->sent = SendProgress(
        static_cast<std::int64_t>(released.size + (running->requestFile ? running->requestFile->length() : 0)));
    running->cancellable = g_cancellable_new();
    running->touch();
    if (running->idleSeconds > 0)
      running->idleTimer = newTimer(context_, running->idleSeconds, idleTimerFired_cb, running.get());
    running->deadlineTimer = newTimer(context_, kRequestDeadlineSeconds, taskTimedOut_cb, running.get());

    RunningTask* raw = running.release();
    g_signal_connect(raw->message, "wrote-body-data", G_CALLBACK(wroteBodyData_cb), raw);
    g_signal_connect(raw->message, "wrote-headers", G_CALLBACK(activity_cb), raw);
    g_signal_connect(raw->message, "got-informational", G_CALLBACK(activity_cb), raw);
    g_signal_connect(raw->message, "got-headers", G_CALLBACK(activity_cb), raw);
    g_signal_connect(raw->message, "got-body", G_CALLBACK(activity_cb), raw);
    g_signal_connect(raw->message, "restarted", G_CALLBACK(restarted_cb), raw);
    soup_session_send_async(session, raw->message, G_PRIORITY_DEFAULT, raw->cancellable, sent_cb, raw);
  });
}

}  // namespace qv::upload
