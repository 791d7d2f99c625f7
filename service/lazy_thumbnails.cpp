/*
 * Looks on disk first without the lock, then claims the photo in `making_`, builds in a staging
 * folder with the lock released, and commits. Dropping the claim wakes the waiters, who check
 * again for themselves.
 */
#include "lazy_thumbnails.h"

#include <filesystem>
#include <iostream>

#include "thumbnails.h"

namespace qv::service {
namespace fs = std::filesystem;

namespace {

bool allPresent(const fs::path& photoDir) {
  std::error_code error;
  for (const ThumbnailSize& size : kThumbnailSizes) {
    // With `error` passed, a failed lookup counts as absent instead of throwing.
    if (!fs::is_regular_file(photoDir / thumbnailFileName(size), error)) return false;
  }
  return true;
}

}  // namespace

bool LazyThumbnails::ensure(const std::string& slug, std::int64_t id, const std::string& version) {
  const fs::path photoDir = store_.photoDir(slug, id);
  if (allPresent(photoDir)) return true;
  const std::string photo = slug + "/" + std::to_string(id);
  const std::string attempt = photo + "/" + version;
  {
    std::unique_lock guard(lock_);
    // Keyed without the version: making "a/7/v1" also holds back "a/7/v2".
    done_.wait(guard, [&] { return making_.count(photo) == 0; });
    if (failed_.count(attempt) != 0) return false;
    if (allPresent(photoDir)) return true;
    making_.insert(photo);
  }
  bool made = false;
  bool unreadable = false;
  try {
    StagingDir staging = store_.newStaging();
    unreadable = !writeThumbnails(photoDir / "preview.jpg", staging.path());
    made = !unreadable && store_.commitThumbnails(slug, id, version, staging);
  } catch (const std::exception& e) {
    std::cerr << "thumbnails of photo " << id << " of event " << slug << ": " << e.what() << std::endl;
  }
  {
    std::lock_guard guard(lock_);
    making_.erase(photo);
    // An exception or refused commit is not remembered, so a later call tries again.
    if (unreadable) failed_.insert(attempt);
  }
  done_.notify_all();
  return made;
}

}  // namespace qv::service
