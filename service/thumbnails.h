#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv::service {

// The small images the guests' grid shows instead of the 1600 px preview: made from the stored preview,
// fitted into a square of `longEdge` px (never enlarged), WebP. 480 px fills a phone's tile, 960 px a
// tile on a large screen.
struct ThumbnailSize {
  int longEdge;
  std::string_view name;  // the `size` of its event_image address, and its file name without ".webp"
};

inline constexpr std::array<ThumbnailSize, 2> kThumbnailSizes = {{{480, "thumb_480"}, {960, "thumb_960"}}};
inline constexpr int kThumbnailQuality = 75;

// The size named by an event_image `size` ("thumb_480"), or null.
const ThumbnailSize* thumbnailSizeNamed(std::string_view name);

// "thumb_480.webp": the file beside preview.jpg in the photo's folder.
std::string thumbnailFileName(const ThumbnailSize& size);

// Writes every thumbnail of the upright JPEG `preview` into `folder` (each through a temporary file and a
// rename). The preview is not turned by an orientation tag it may carry, and the thumbnails keep none of
// its metadata. False, with nothing written, when the preview cannot be read.
bool writeThumbnails(const std::filesystem::path& preview, const std::filesystem::path& folder);

}  // namespace qv::service
