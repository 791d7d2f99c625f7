/*
 * Passes body pieces from the receiving thread to the reading one under one mutex. push() reports
 * that reading must pause, and next() or close() reports that it may go on; paused_ keeps either
 * signal from being repeated.
 */
#include "request_body.h"

namespace qv::service {

bool RequestBody::push(const char* data, std::size_t length) {
  std::lock_guard<std::mutex> guard(lock_);
  if (closed_ || length == 0) return false;
  pieces_.emplace_back(data, length);
  waiting_ += length;
  arrived_.notify_one();
  if (paused_ || waiting_ <= pauseAbove_) return false;
  paused_ = true;
  return true;
}

void RequestBody::end() {
  std::lock_guard<std::mutex> guard(lock_);
  ended_ = true;
  arrived_.notify_one();
}

void RequestBody::lose() {
  std::lock_guard<std::mutex> guard(lock_);
  lost_ = true;
  arrived_.notify_one();
}

bool RequestBody::close() {
  std::lock_guard<std::mutex> guard(lock_);
  closed_ = true;
  pieces_.clear();
  waiting_ = 0;
  const bool resume = paused_;
  paused_ = false;
  return resume;
}

RequestBody::Next RequestBody::next(std::string& piece, bool& resume) {
  std::unique_lock<std::mutex> guard(lock_);
  arrived_.wait(guard, [this] { return !pieces_.empty() || ended_ || lost_; });
  resume = false;
  // Loss is reported even when pieces still wait, while End comes only after the queue has been
  // emptied.
  if (lost_) return Next::Lost;
  if (pieces_.empty()) return Next::End;
  piece = std::move(pieces_.front());
  pieces_.pop_front();
  waiting_ -= piece.size();
  // The lower mark applies only after a pause, so reading does not stop and restart around one
  // threshold.
  if (paused_ && waiting_ < resumeBelow_) {
    paused_ = false;
    resume = true;
  }
  return Next::Piece;
}

}  // namespace qv::service
