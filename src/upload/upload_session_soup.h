#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <thread>

namespace qv::upload {

// The one HTTP session for uploads. It lives on its own thread with its own GMainContext, so
// every send, progress callback and completion runs there, one at a time, never on the main thread.
class UploadSession {
 public:
  static constexpr unsigned kIdleTimeoutSeconds = 45;       // no byte sent or received for this long
  static constexpr unsigned kRequestDeadlineSeconds = 180;  // a whole request, start to finish

  UploadSession();
  ~UploadSession();
  UploadSession(const UploadSession&) = delete;
  UploadSession& operator=(const UploadSession&) = delete;

  // Runs `task` on the session's thread with the session, later, in submission order.
  void invoke(std::function<void(SoupSession*)> task);

  GMainContext* context() const { return context_; }

 private:
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  SoupSession* session_ = nullptr;
  std::thread thread_;
};

}  // namespace qv::upload
