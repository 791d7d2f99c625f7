/*
 * Implements a GInputStream that hands out a request body in order: first the head from memory,
 * then the file section through a read-ahead buffer. Synchronous and asynchronous reads both end
 * in readBody, which moves the offset and refills the buffer. An asynchronous read is answered on
 * the calling thread when its bytes are in memory and goes to a GTask worker otherwise. The offset
 * only moves forward, so a body is sent again through a new stream.
 */
#include "upload/body_stream_gio.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qv::upload {
namespace {

// The file is read in pieces this large on GIO's worker threads, and handed out from memory to the
// HTTP layer's smaller reads: one thread hop per piece instead of one per read of a few kilobytes.
constexpr std::size_t kReadAheadBytes = 1024 * 1024;

// GObject allocates this struct without running C++ constructors, hence plain members and a
// shared_ptr held through a pointer. The parent has to come first for the casts to GInputStream to
// hold.
struct BodyStream {
  GInputStream parent;
  GBytes* head;
  std::shared_ptr<const StreamedFile>* file;
  std::uint64_t offset;  // of the next byte handed out
  char* ahead;           // the bytes read ahead: [aheadAt, aheadAt + aheadSize) of the file section
  std::uint64_t aheadAt;
  std::size_t aheadSize;
};

struct BodyStreamClass {
  GInputStreamClass parent;
};

G_DEFINE_TYPE(BodyStream, body_stream, G_TYPE_INPUT_STREAM)

BodyStream* bodyStream(gpointer object) { return reinterpret_cast<BodyStream*>(object); }

// One call serves one source and may return less than asked. With a head of 100 bytes and reads of
// 4096, the first call gives 100 bytes; the second fills the buffer from file offset 0 and gives
// up to 4096.
gssize readBody(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  BodyStream* self = bodyStream(stream);
  gsize headSize = 0;
  const auto* head = static_cast<const char*>(g_bytes_get_data(self->head, &headSize));
  if (self->offset < headSize) {
    const gsize n = std::min<std::uint64_t>(count, headSize - self->offset);
    std::memcpy(buffer, head + self->offset, n);
    self->offset += n;
    return static_cast<gssize>(n);
  }
  const std::uint64_t at = self->offset - headSize;
  // The window starts with size 0, so the first read of the file section always fills it.
  if (at < self->aheadAt || at >= self->aheadAt + self->aheadSize) {
    if (!self->ahead) self->ahead = static_cast<char*>(g_malloc(kReadAheadBytes));
    const long long got = (*self->file)->readAt(at, self->ahead, kReadAheadBytes);
    if (got < 0) {
      // errno is saved at once, since the GLib calls below may change it.
      const int code = errno;
      g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), g_strerror(code));
      return -1;
    }
    self->aheadAt = at;
    self->aheadSize = static_cast<std::size_t>(got);
    // Zero bytes mean the end of the section, which GInputStream callers take as the end of the
    // stream.
    if (got == 0) return 0;
  }
  const gsize n = std::min<std::uint64_t>(count, self->aheadAt + self->aheadSize - at);
  std::memcpy(buffer, self->ahead + (at - self->aheadAt), n);
  self->offset += n;
  return static_cast<gssize>(n);
}

// What is in memory already (the head, or bytes read ahead) is handed out at once; only a read of
// the file goes to a worker thread.
bool inMemory(BodyStream* self) {
  const gsize headSize = g_bytes_get_size(self->head);
  if (self->offset < headSize) return true;
  // At the end of the section this is outside the window too, so the final read that returns 0
  // also goes to a worker.
  const std::uint64_t at = self->offset - headSize;
  return at >= self->aheadAt && at < self->aheadAt + self->aheadSize;
}

struct ReadRequest {
  void* buffer;
  gsize count;
};

// Runs on the calling thread or on a worker; GTask delivers the callback in the main context the
// task was created in. The task takes ownership of the error.
void returnRead(GTask* task, GInputStream* stream, const ReadRequest& read, GCancellable* cancellable) {
  GError* error = nullptr;
  const gssize n = readBody(stream, read.buffer, read.count, cancellable, &error);
  if (n < 0) {
    g_task_return_error(task, error);
  } else {
    g_task_return_int(task, n);
  }
}

void readInThread(GTask* task, gpointer source, gpointer data, GCancellable* cancellable) {
  returnRead(task, G_INPUT_STREAM(source), *static_cast<ReadRequest*>(data), cancellable);
}

// GInputStream allows one pending operation per stream, so the worker can change the offset and
// the buffer without a lock.
void readBodyAsync(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
                   GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_set_priority(task, priority);
  if (inMemory(bodyStream(stream))) {
    returnRead(task, stream, {buffer, count}, cancellable);
  } else {
    // The request has to outlive this function, so it is on the heap and the task frees it.
    g_task_set_task_data(task, new ReadRequest{buffer, count}, [](gpointer r) { delete static_cast<ReadRequest*>(r); });
    g_task_run_in_thread(task, readInThread);
  }
  g_object_unref(task);
}

gssize readBodyFinish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

gboolean closeBody(GInputStream*, GCancellable*, GError**) { return TRUE; }

void finalizeBody(GObject* object) {
  BodyStream* self = bodyStream(object);
  g_bytes_unref(self->head);
  // Drops this stream's share only; the file is closed once its last owner is gone.
  delete self->file;
  g_free(self->ahead);
  G_OBJECT_CLASS(body_stream_parent_class)->finalize(object);
}

void body_stream_class_init(BodyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalizeBody;
  G_INPUT_STREAM_CLASS(klass)->read_fn = readBody;
  G_INPUT_STREAM_CLASS(klass)->read_async = readBodyAsync;
  G_INPUT_STREAM_CLASS(klass)->read_finish = readBodyFinish;
  G_INPUT_STREAM_CLASS(klass)->close_fn = closeBody;
}

void body_stream_init(BodyStream* self) {
  self->head = nullptr;
  self->file = nullptr;
  self->offset = 0;
  self->ahead = nullptr;
  self->aheadAt = 0;
  self->aheadSize = 0;
}

}  // namespace

// Takes its own reference to the head, so the caller keeps and releases its own. The returned
// stream belongs to the caller.
GInputStream* newBodyStream(GBytes* head, std::shared_ptr<const StreamedFile> file) {
  auto* self = bodyStream(g_object_new(body_stream_get_type(), nullptr));
  self->head = g_bytes_ref(head);
  self->file = new std::shared_ptr<const StreamedFile>(std::move(file));
  return G_INPUT_STREAM(self);
}

}  // namespace qv::upload
