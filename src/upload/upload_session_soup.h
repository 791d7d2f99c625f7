#pragma once

#include "upload/multipart_body.h"
#include "upload/progress_map.h"
#include "upload/streamed_file.h"
#include "upload/upload_replies.h"

#include <libsoup/soup.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace qv::upload {

// One POST with its body held in memory, or its body's start in memory and a file streamed after it.
struct UploadRequest {
  std::string url;                  // a usable http(s) URL (see uploadUrl)
  std::string machineId;            // sent as "X-QV-Machine"
  MultipartBody body;               // sent as it is; its boundary names the "Content-Type"
  unsigned idleTimeoutSeconds = 0;  // no byte sent or received for this long ends the request
  std::string authorization;        // sent as "Authorization" when not empty (see bearerAuthorization)
  std::shared_ptr<const StreamedFile> file = nullptr;  // sent after `body` when set
};

// Called on the upload thread for the reported chunks of a request body (see SendProgress).
using ProgressHandler = std::function<void(TaskId task, std::int64_t totalBytesSent, std::int64_t totalBytesExpected)>;
// Called once on the upload thread when the request has ended, whatever the outcome.
using CompletionHandler = std::function<void(TaskId task, TransferOutcome outcome)>;

class UploadSession;

// An upload created on the session but not started yet. Its identifier is unique in the process.
class UploadTask {
 public:
  UploadTask(UploadTask&&) noexcept;
  UploadTask& operator=(UploadTask&&) noexcept;
  ~UploadTask();
  TaskId identifier() const;

 private:
  friend class UploadSession;
  struct State;
  explicit UploadTask(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The one HTTP session for uploads. It lives on its own thread with its own GMainContext, so
// every send, progress callback and completion runs there, one at a time, never on the main thread.
class UploadSession {
 public:
  static constexpr unsigned kIdleTimeoutSeconds = 45;       // no byte sent or received for this long
  static constexpr unsigned kRequestDeadlineSeconds = 180;  // a whole request, start to finish
  static constexpr unsigned kMaxConnectionsPerHost = 6;
  // A reply body longer than this is not read on: the request ends with a transport error
  // (the page then sends the photo again later), and memory stays bounded whatever the service sends.
  static constexpr std::size_t kMaxReplyBytes = 1024 * 1024;

  UploadSession();
  ~UploadSession();
  UploadSession(const UploadSession&) = delete;
  UploadSession& operator=(const UploadSession&) = delete;

  // Runs `task` on the session's thread with the session, later, in submission order.
  void invoke(std::function<void(SoupSession*)> task);

  // Any thread. The task is sent once resume() is called.
  UploadTask uploadTask(UploadRequest request, ProgressHandler progress, CompletionHandler completion);
  void resume(UploadTask task);

  // Which page upload id each running task reports under.
  UploadProgressMap& progressMap() { return progressMap_; }

  GMainContext* context() const { return context_; }

 private:
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  SoupSession* session_ = nullptr;
  std::thread thread_;
  UploadProgressMap progressMap_;
};

}  // namespace qv::upload
