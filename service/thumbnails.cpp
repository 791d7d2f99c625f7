/*
 * Looks up a thumbnail size by exact name in a static table, so callers must not free the result.
 */
#include "thumbnails.h"

namespace qv::service {

const ThumbnailSize* thumbnailSizeNamed(std::string_view name) {
  for (const ThumbnailSize& size : kThumbnailSizes) {
    if (size.name == name) return &size;
  }
  return nullptr;
}

std::string thumbnailFileName(const ThumbnailSize& size) { return std::string(size.name) + ".webp"; }

}  // namespace qv::service
