#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace qv::service {

// A request's body on its way from the loop, which receives it, to the worker whose handler reads it.
// The loop is told to pause reading while more than `pauseAbove` bytes wait, and to go on once the
// reader has taken them down to `resumeBelow`.
class RequestBody {
 public:
  RequestBody(std::size_t pauseAbove, std::size_t resumeBelow) : pauseAbove_(pauseAbove), resumeBelow_(resumeBelow) {}

  // The loop's side. push() is true when reading must pause now.
  bool push(const char* data, std::size_t length);
  void end();   // the whole body arrived
  void lose();  // the connection is gone: the reader stops
  // The handler returned: later pieces are dropped. True when reading was paused and must go on.
  bool close();

  // The worker's side: waits for the next piece. `resume` is set when reading was paused and must go on.
  enum class Next { Piece, End, Lost };
  Next next(std::string& piece, bool& resume);

 private:
  const std::size_t pauseAbove_;
  const std::size_t resumeBelow_;
  std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<std::string> pieces_;
  std::size_t waiting_ = 0;
  bool paused_ = false;
  bool ended_ = false;
  bool lost_ = false;
  bool closed_ = false;
};

}  // namespace qv::service
