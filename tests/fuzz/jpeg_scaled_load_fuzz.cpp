// The station's own JPEG decoding at a reduced scale, on any bytes. The first byte picks the scale
// (1/8 ... 8/8), the rest is the file. As in the station, a file declaring more pixels than the
// limit is never decoded.
#include "prepare/jpeg_scaled_load_vips.h"
#include "prepare/photo_rules.h"

#include <sys/mman.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cstdint>
#include <cstdlib>
#include <variant>

namespace {

bool declaresTooMuch(const uint8_t* data, size_t size) {
  VipsImage* header = vips_image_new_from_buffer(data, size, "", nullptr);
  if (!header) {
    vips_error_clear();
    return true;  // the station refuses what libvips cannot read a header from
  }
  // Far below the station's limit: the fuzzer's memory is the bound here.
  const bool tooMuch = static_cast<std::int64_t>(vips_image_get_width(header)) * vips_image_get_height(header) >
                       std::int64_t{64} * 1024 * 1024;
  g_object_unref(header);
  return tooMuch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = VIPS_INIT("qv-fuzz") == 0;
  if (!started || size < 3) return 0;
  const int eighths = data[0] % 8 + 1;
  ++data;
  --size;
  if (qv::prepare::formatOfHead({reinterpret_cast<const char*>(data), size < 16 ? size : 16}) !=
          qv::prepare::PhotoFormat::Jpeg ||
      declaresTooMuch(data, size)) {
    return 0;
  }
  const int fd = memfd_create("photo", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  if (qv::prepare::jpegScalable(fd)) {
    auto loaded = qv::prepare::jpegScaledLoad(fd, eighths);
    if (auto** image = std::get_if<VipsImage*>(&loaded)) {
      const int bands = vips_image_get_bands(*image);
      if (vips_image_get_width(*image) < 1 || vips_image_get_height(*image) < 1 || (bands != 1 && bands != 3)) abort();
      double mean = 0;
      if (vips_avg(*image, &mean, nullptr) != 0) abort();  // every decoded pixel is readable
      g_object_unref(*image);
    }
  }
  vips_error_clear();
  close(fd);
  return 0;
}
