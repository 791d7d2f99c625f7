#pragma once

// Photos made by libvips for the preparing tests: solid colours, marked corners, any format.

#include <vips/vips.h>

#include <array>
#include <string>
#include <vector>

namespace qv::testing {

using Rgb = std::array<int, 3>;

inline void startVipsForTests() {
  static const bool started = VIPS_INIT("qv-tests") == 0;
  (void)started;
}

// An 8-bit image of `bands` bands filled by `pixel(x, y, band)`; unref it with g_object_unref.
template <typename Pixel>
VipsImage* makeVipsImage(int width, int height, int bands, Pixel pixel) {
  startVipsForTests();
  std::vector<unsigned char> data(static_cast<std::size_t>(width) * height * bands);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int b = 0; b < bands; ++b)
        data[(static_cast<std::size_t>(y) * width + x) * bands + b] = static_cast<unsigned char>(pixel(x, y, b));
  return vips_image_new_from_memory_copy(data.data(), data.size(), width, height, bands, VIPS_FORMAT_UCHAR);
}

inline VipsImage* solidImage(int width, int height, Rgb rgb) {
  return makeVipsImage(width, height, 3, [rgb](int, int, int b) { return rgb[b]; });
}

// The image encoded by the saver for `suffix` (".jpg[Q=95]", ".png", ".webp", ".heic"); takes
// ownership of `image`. Empty when the saver fails.
inline std::string encodeImage(VipsImage* image, const char* suffix) {
  void* buffer = nullptr;
  size_t length = 0;
  const int failed = vips_image_write_to_buffer(image, suffix, &buffer, &length, nullptr);
  g_object_unref(image);
  if (failed) {
    vips_error_clear();
    return {};
  }
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

struct Decoded {
  int width = 0;
  int height = 0;
  int bands = 0;
  bool hasIcc = false;
  bool hasExif = false;
};

inline Decoded decodedHeader(const std::string& bytes) {
  startVipsForTests();
  VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (!image) {
    vips_error_clear();
    return {};
  }
  Decoded d{vips_image_get_width(image), vips_image_get_height(image), vips_image_get_bands(image),
            vips_image_get_typeof(image, VIPS_META_ICC_NAME) != 0,
            vips_image_get_typeof(image, VIPS_META_EXIF_NAME) != 0};
  g_object_unref(image);
  return d;
}

// The colour at (x, y) of an encoded image; {-1, -1, -1} when it does not decode.
inline Rgb pixelAt(const std::string& bytes, int x, int y) {
  startVipsForTests();
  VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (!image) return {-1, -1, -1};
  double* values = nullptr;
  int count = 0;
  Rgb rgb{-1, -1, -1};
  if (vips_getpoint(image, &values, &count, x, y, nullptr) == 0) {
    for (int b = 0; b < 3; ++b) rgb[b] = static_cast<int>(values[count >= 3 ? b : 0] + 0.5);
    g_free(values);
  }
  g_object_unref(image);
  vips_error_clear();
  return rgb;
}

inline bool near(const Rgb& a, const Rgb& b, int tolerance) {
  for (int i = 0; i < 3; ++i)
    if (a[i] - b[i] > tolerance || b[i] - a[i] > tolerance) return false;
  return true;
}

}  // namespace qv::testing
