#pragma once

#include <cstdint>

namespace qv::upload {

// How often the upload session reports the bytes written for one request body: for a chunk that
// brings the total at least `step` past the last report, and for the chunk that completes the
// body; never for a chunk of zero bytes. Reports follow the data, never the clock, so a 20 MB
// body yields a few hundred events however fast or slow the network is.
class SendProgress {
 public:
  static constexpr std::int64_t kDefaultStepBytes = 64 * 1024;

  explicit SendProgress(std::int64_t expected, std::int64_t step = kDefaultStepBytes);

  // Adds one chunk written to the network; true when it is to be reported.
  bool addChunk(std::uint64_t chunkBytes);
  // The request is sent again from its first byte (a restart on a fresh connection).
  void restart();

  std::int64_t sent() const { return sent_; }
  std::int64_t expected() const { return expected_; }

 private:
  std::int64_t expected_;
  std::int64_t step_;
  std::int64_t sent_ = 0;
  std::int64_t lastReported_ = 0;
};

}  // namespace qv::upload
