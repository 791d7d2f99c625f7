#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "upload_store.h"

namespace qv::service {

// The thumbnails of photos stored before the service made them at upload: made on the first request
// for them, once. Requests for the same photo meanwhile wait for that one making; a preview that
// cannot be read is not tried again while its version stays.
class LazyThumbnails {
 public:
  explicit LazyThumbnails(UploadStore& store) : store_(store) {}

  // True when the photo's thumbnails are on disk for its images of `version` (made now if need be).
  bool ensure(const std::string& slug, std::int64_t id, const std::string& version);

 private:
  UploadStore& store_;
  std::mutex lock_;
  std::condition_variable done_;
  std::set<std::string> making_;  // "<slug>/<id>"
  std::set<std::string> failed_;  // "<slug>/<id>/<version>"
};

}  // namespace qv::service
