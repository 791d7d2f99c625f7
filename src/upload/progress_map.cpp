/*
 * Turns a task's send progress into a script for the page, using a mutex-guarded map from task to
 * the page's upload id. An id registered for a task is found by progressEventScript() until
 * removeTask() erases it; after that, late reports yield no script.
 */
#include "upload/progress_map.h"

#include "bridge/reply_script.h"

namespace qv::upload {

std::string uploadProgressScript(std::string_view uploadId, std::int64_t totalBytesSent,
                                 std::int64_t totalBytesExpectedToSend) {
  // The id comes from the page's request, so it goes in as a string literal, while the two counts
  // are plain numbers.
  std::string arguments = bridge::jsonStringLiteral(uploadId);
  arguments.append(", ").append(std::to_string(totalBytesSent));
  arguments.append(", ").append(std::to_string(totalBytesExpectedToSend));
  return bridge::hookCallScript("__qvUploadProgress", arguments);
}

void UploadProgressMap::registerUploadTask(TaskId task, const std::string& uploadId) {
  if (uploadId.empty()) return;
  std::lock_guard<std::mutex> guard(taskMapLock_);
  uploadIdByTask_[task] = uploadId;
}

void UploadProgressMap::removeTask(TaskId task) {
  std::lock_guard<std::mutex> guard(taskMapLock_);
  uploadIdByTask_.erase(task);
}

std::optional<std::string> UploadProgressMap::uploadIdFor(TaskId task) const {
  std::lock_guard<std::mutex> guard(taskMapLock_);
  const auto found = uploadIdByTask_.find(task);
  if (found == uploadIdByTask_.end()) return std::nullopt;
  // Returns a copy made under the lock, so the caller's id stays valid if another thread removes
  // the task meanwhile.
  return found->second;
}

std::optional<std::string> UploadProgressMap::progressEventScript(TaskId task, std::int64_t totalBytesSent,
                                                                  std::int64_t totalBytesExpectedToSend) const {
  // uploadIdFor() takes and releases the lock itself; holding it here as well would deadlock, as
  // the mutex is not recursive.
  const auto uploadId = uploadIdFor(task);
  if (!uploadId) return std::nullopt;
  if (totalBytesExpectedToSend <= 0) return std::nullopt;
  return uploadProgressScript(*uploadId, totalBytesSent, totalBytesExpectedToSend);
}

}  // namespace qv::upload
