/*
 * Implements a GInputStream over a file descriptor whose asynchronous reads are held to a byte
 * rate. Each one passes through two tasks: an inner one reads on a worker thread, and an outer
 * one, the caller's, completes on the caller's main context when its turn comes. The bytes are
 * thus read at once and only their delivery is delayed. Synchronous reads use the same readFile
 * but are not paced.
 */
#include "scheme/paced_file_stream.h"

#include <unistd.h>

#include <cerrno>

namespace qv::scheme {
namespace {

// The parent must stay the first member, because GObject casts between the two types by address.
struct PacedStream {
  GInputStream parent;
  // -1 once the stream is closed or before a descriptor is set.
  int fd;
  // 0 turns pacing off.
  std::uint64_t bytesPerSecond;
  gint64 nextAt;  // monotonic time (µs) before which the next asynchronous read does not complete
};

struct PacedStreamClass {
  GInputStreamClass parent;
};

G_DEFINE_TYPE(PacedStream, paced_stream, G_TYPE_INPUT_STREAM)

PacedStream* paced(gpointer object) { return reinterpret_cast<PacedStream*>(object); }

void setErrno(GError** error, int code) {
  g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), g_strerror(code));
}

// Returns 0 at the end of the file. A read interrupted by a signal is tried again instead of being
// reported as an error.
gssize readFile(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  for (;;) {
    const ssize_t n = ::read(paced(stream)->fd, buffer, count);
    if (n >= 0) return n;
    if (errno != EINTR) {
      setErrno(error, errno);
      return -1;
    }
  }
}

gboolean closeFile(GInputStream* stream, GCancellable*, GError** error) {
  PacedStream* self = paced(stream);
  if (self->fd < 0) return TRUE;
  const int fd = self->fd;
  // Cleared before the close, so that a second close or the finalizer does not close a number that
  // may by then belong to another file.
  self->fd = -1;
  if (::close(fd) == 0) return TRUE;
  setErrno(error, errno);
  return FALSE;
}

// One asynchronous read: the bytes are read on a worker thread, then held on the caller's main
// context until their turn comes.
struct PendingRead {
  // The caller's memory, which must stay valid until the read completes.
  void* buffer;
  gsize count;
  gssize got = 0;
};

gboolean completeRead(gpointer data) {
  GTask* task = G_TASK(data);
  g_task_return_int(task, static_cast<const PendingRead*>(g_task_get_task_data(task))->got);
  return G_SOURCE_REMOVE;
}

void readOnWorker(GTask* task, gpointer stream, gpointer data, GCancellable* cancellable) {
  auto* read = static_cast<PendingRead*>(data);
  GError* error = nullptr;
  // Written on the worker and read only after the inner task has completed, so no lock is needed.
  read->got = readFile(G_INPUT_STREAM(stream), read->buffer, read->count, cancellable, &error);
  if (read->got < 0)
    g_task_return_error(task, error);
  else
    g_task_return_boolean(task, TRUE);
}

void readOnWorkerDone(GObject* stream, GAsyncResult* result, gpointer data) {
  GTask* outer = G_TASK(data);
  GError* error = nullptr;
  if (!g_task_propagate_boolean(G_TASK(result), &error)) {
    // The outer task takes over the error, so it is not freed here.
    g_task_return_error(outer, error);
    g_object_unref(outer);
    return;
  }
  PacedStream* self = paced(stream);
  const auto got = static_cast<std::uint64_t>(static_cast<const PendingRead*>(g_task_get_task_data(outer))->got);
  const gint64 now = g_get_monotonic_time();
  // At 1,000,000 bytes per second, a first read of 65,536 bytes is due at once and moves nextAt
  // 65,536 µs ahead. If the next one is ready 10,000 µs later, it waits 55,536 µs, set as a 55 ms
  // timer. After a pause nextAt lies in the past and now is used, so idle time does not build up
  // into a burst.
  const gint64 due = self->nextAt > now ? self->nextAt : now;
  if (self->bytesPerSecond > 0) self->nextAt = due + static_cast<gint64>(got * G_USEC_PER_SEC / self->bytesPerSecond);
  const gint64 wait = due - now;
  // The timer counts whole milliseconds, so a shorter wait completes from an idle source instead.
  GSource* source = wait >= 1000 ? g_timeout_source_new(static_cast<guint>(wait / 1000)) : g_idle_source_new();
  g_source_set_priority(source, g_task_get_priority(outer));
  g_task_attach_source(outer, source, completeRead);
  g_source_unref(source);
  // Releases the reference handed over by readAsync. The attached source holds its own until
  // completeRead has run.
  g_object_unref(outer);
}

void readAsync(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
               GAsyncReadyCallback callback, gpointer userData) {
  GTask* outer = g_task_new(stream, cancellable, callback, userData);
  g_task_set_source_tag(outer, reinterpret_cast<gpointer>(readAsync));
  g_task_set_priority(outer, priority);
  auto* read = new PendingRead{buffer, count};
  // The outer task owns the PendingRead. The inner one borrows it without a destroy function,
  // which works because the outer task is kept until readOnWorkerDone is finished with it.
  g_task_set_task_data(outer, read, [](gpointer p) { delete static_cast<PendingRead*>(p); });

  GTask* worker = g_task_new(stream, cancellable, readOnWorkerDone, outer);
  g_task_set_priority(worker, priority);
  g_task_set_task_data(worker, read, nullptr);
  g_task_run_in_thread(worker, readOnWorker);
  g_object_unref(worker);
}

gssize readFinish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

void pacedFinalize(GObject* object) {
  PacedStream* self = paced(object);
  if (self->fd >= 0) ::close(self->fd);
  G_OBJECT_CLASS(paced_stream_parent_class)->finalize(object);
}

void paced_stream_class_init(PacedStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = pacedFinalize;
  GInputStreamClass* stream = G_INPUT_STREAM_CLASS(klass);
  stream->read_fn = readFile;
  stream->close_fn = closeFile;
  stream->read_async = readAsync;
  stream->read_finish = readFinish;
}

void paced_stream_init(PacedStream* self) {
  // 0 is a valid descriptor, so the zeroed memory of a new object would not mean "none".
  self->fd = -1;
  self->bytesPerSecond = 0;
  self->nextAt = 0;
}

}  // namespace

// Takes ownership of fd, and the caller owns the returned reference.
GInputStream* newPacedFileStream(int fd, std::uint64_t bytesPerSecond) {
  PacedStream* self = paced(g_object_new(paced_stream_get_type(), nullptr));
  self->fd = fd;
  self->bytesPerSecond = bytesPerSecond;
  return G_INPUT_STREAM(self);
}

}  // namespace qv::scheme
