#include <malloc.h>
#include <vips/vips.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "thumbnails.h"
#include "upload_store.h"

namespace qv::service {
namespace {

struct ImageRef {
  VipsImage* image = nullptr;
  ~ImageRef() {
    if (image) g_object_unref(image);
  }
};

// The WebP saver's "strip" leaves the preview's EXIF and profile in place here: they are taken off the
// image itself. Its pixels are sRGB by then.
void dropMetadata(VipsImage* image) {
  gchar** names = vips_image_get_fields(image);
  for (gchar** name = names; name && *name; ++name) {
    const std::string_view field = *name;
    if (field.starts_with("exif-") || field.starts_with("xmp-") || field.starts_with("iptc-") ||
        field == VIPS_META_ICC_NAME || field == VIPS_META_ORIENTATION || field == "resolution-unit") {
      vips_image_remove(image, *name);
    }
  }
  g_strfreev(names);
}

std::optional<std::string> webpBytes(VipsImage* image) {
  void* buffer = nullptr;
  size_t length = 0;
  if (vips_webpsave_buffer(image, &buffer, &length, "Q", kThumbnailQuality, "strip", TRUE, nullptr) != 0) {
    return std::nullopt;
  }
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

}  // namespace

bool writeThumbnails(const std::filesystem::path& preview, const std::filesystem::path& folder) {
  // The largest first, straight from the file (shrunk while loading); each smaller one from it.
  std::vector<std::string> made(kThumbnailSizes.size());
  ImageRef larger;
  for (std::size_t i = kThumbnailSizes.size(); i-- > 0;) {
    const int edge = kThumbnailSizes[i].longEdge;
    ImageRef fitted;
    const int failed = larger.image ? vips_thumbnail_image(larger.image, &fitted.image, edge, "height", edge, "size",
                                                           VIPS_SIZE_DOWN, "no_rotate", TRUE, nullptr)
                                    : vips_thumbnail(preview.c_str(), &fitted.image, edge, "height", edge, "size",
                                                     VIPS_SIZE_DOWN, "no_rotate", TRUE, "export_profile", "srgb",
                                                     "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
    // Held in memory: the next smaller one is made from it without reading the file again.
    ImageRef held;
    if (!failed) held.image = vips_image_copy_memory(fitted.image);
    if (held.image) dropMetadata(held.image);
    auto bytes = held.image ? webpBytes(held.image) : std::nullopt;
    if (!bytes) {
      vips_error_clear();
      return false;
    }
    made[i] = std::move(*bytes);
    std::swap(larger.image, held.image);
  }
  for (std::size_t i = 0; i < made.size(); ++i) {
    writeFileAtomically(folder / thumbnailFileName(kThumbnailSizes[i]), made[i]);
  }
  // The decoded preview's megabytes go back to the system: each request thread has a heap of its own,
  // and otherwise every one of them would keep what its largest photo needed.
  malloc_trim(0);
  return true;
}

}  // namespace qv::service
