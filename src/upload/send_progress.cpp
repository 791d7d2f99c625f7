/*
 * Counts a request body's written bytes and decides which chunks are worth a report.
 */
#include "upload/send_progress.h"

namespace qv::upload {

SendProgress::SendProgress(std::int64_t expected, std::int64_t step) : expected_(expected), step_(step) {}

bool SendProgress::addChunk(std::uint64_t chunkBytes) {
  if (chunkBytes == 0) return false;
  sent_ += static_cast<std::int64_t>(chunkBytes);
  // With 150,000 bytes expected, the default step of 65,536 and chunks of 50,000, the reports come
  // at 100,000 and 150,000.
  if (sent_ - lastReported_ >= step_ || sent_ >= expected_) {
    lastReported_ = sent_;
    return true;
  }
  return false;
}

void SendProgress::restart() {
  sent_ = 0;
  lastReported_ = 0;
}

}  // namespace qv::upload
