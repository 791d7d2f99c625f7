#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qv::upload {

using TaskId = std::uint64_t;

// The page's call for one progress report:
// window.__qvUploadProgress && window.__qvUploadProgress(<uploadId literal>, <sent>, <expected>);
std::string uploadProgressScript(std::string_view uploadId, std::int64_t totalBytesSent,
                                 std::int64_t totalBytesExpectedToSend);

// Which upload id the page gave each running upload task. The only upload state shared between
// threads: workers register tasks, the upload thread looks them up and removes them.
class UploadProgressMap {
 public:
  // Called before the task is started. An empty upload id registers nothing; an id already
  // present for this task is replaced.
  void registerUploadTask(TaskId task, const std::string& uploadId);
  // The first step of a task's completion; removing an absent task does nothing.
  void removeTask(TaskId task);
  std::optional<std::string> uploadIdFor(TaskId task) const;

  // The event script for one send-progress report, or nothing when the task has no entry or the
  // total is not positive. The script is built after the lock is released.
  std::optional<std::string> progressEventScript(TaskId task, std::int64_t totalBytesSent,
                                                 std::int64_t totalBytesExpectedToSend) const;

 private:
  mutable std::mutex taskMapLock_;
  std::unordered_map<TaskId, std::string> uploadIdByTask_;
};

}  // namespace qv::upload
