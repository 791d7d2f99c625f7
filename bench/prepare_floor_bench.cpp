// What preparing a 24-megapixel JPEG cannot go below on this machine, and the station against it,
// in the same run. The floor works on the photo's bytes already in memory (no I/O): libjpeg-turbo
// decodes it once at the DCT scale preparing chooses, libvips resizes that to the slide and the
// slide to the preview (each kept in memory), libjpeg-turbo encodes both at preparing's qualities.
// Its steps are timed one after the other (the CPU work, on one core but libvips' resize), and
// once more with the two encodes side by side on two threads (the wall time two cores allow).
// Against it: the station's preparePhotoFile (the photo read from the page cache, the same two
// images and the row's thumbnail, no file written) and preparePhoto (that, and both blob files
// written durably). Rounds alternate their order; medians and ratios of medians.
//
// Usage: prepare_floor_bench [rounds=15] [photo.jpg]   (no display needed)

#include "prepare/photo_prepare_vips.h"
#include "prepare/photo_rules.h"

#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace fs = std::filesystem;

namespace {

double nowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Rgb {
  std::vector<unsigned char> pixels;
  int width = 0;
  int height = 0;
};

// libjpeg-turbo, from memory, at `eighths`/8 of the stored size, into RGB rows.
Rgb decodeScaled(const std::string& jpeg, int eighths) {
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  jpeg_read_header(&info, TRUE);
  info.scale_num = static_cast<unsigned int>(eighths);
  info.scale_denom = 8;
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  Rgb out{{}, static_cast<int>(info.output_width), static_cast<int>(info.output_height)};
  const std::size_t stride = static_cast<std::size_t>(out.width) * 3;
  out.pixels.resize(stride * static_cast<std::size_t>(out.height));
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[8];
    const JDIMENSION first = info.output_scanline;
    const JDIMENSION count = std::min<JDIMENSION>(8, info.output_height - first);
    for (JDIMENSION i = 0; i < count; ++i) rows[i] = out.pixels.data() + (first + i) * stride;
    jpeg_read_scanlines(&info, rows, count);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

// libjpeg-turbo's encoder with libvips' settings for a stripped JPEG of that quality (baseline,
// standard tables, 4:2:0).
std::string encode(const Rgb& image, int quality) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  jpeg_mem_dest(&info, &buffer, &length);
  info.image_width = static_cast<JDIMENSION>(image.width);
  info.image_height = static_cast<JDIMENSION>(image.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(image.pixels.data()) + info.next_scanline * stride;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(buffer), length);
  std::free(buffer);
  return bytes;
}

// libvips' resize (its default kernel, as preparing uses) of RGB rows to `size`, into memory.
Rgb resized(const Rgb& image, qv::prepare::Size size) {
  VipsImage* in = vips_image_new_from_memory(image.pixels.data(), image.pixels.size(), image.width, image.height, 3,
                                             VIPS_FORMAT_UCHAR);
  VipsImage* out = nullptr;
  if (!in || vips_resize(in, &out, static_cast<double>(size.width) / image.width, "vscale",
                         static_cast<double>(size.height) / image.height, nullptr) != 0) {
    std::fprintf(stderr, "resize failed: %s\n", vips_error_buffer());
    std::exit(1);
  }
  Rgb result{{}, vips_image_get_width(out), vips_image_get_height(out)};
  result.pixels.resize(static_cast<std::size_t>(result.width) * result.height * 3);
  std::size_t length = 0;
  void* memory = vips_image_write_to_memory(out, &length);
  std::copy_n(static_cast<unsigned char*>(memory), std::min(length, result.pixels.size()), result.pixels.begin());
  g_free(memory);
  g_object_unref(out);
  g_object_unref(in);
  return result;
}

struct FloorRound {
  double decode = 0, resize = 0, encodeSlide = 0, encodePreview = 0, sideBySide = 0;
  double sequential() const { return decode + resize + encodeSlide + encodePreview; }
  double twoCores() const { return decode + resize + sideBySide; }
};

FloorRound floorRound(const std::string& jpeg, int eighths, qv::prepare::Size slideSize) {
  FloorRound r;
  double t = nowMs();
  const Rgb decoded = decodeScaled(jpeg, eighths);
  r.decode = nowMs() - t;
  t = nowMs();
  const Rgb slide = resized(decoded, slideSize);
  const Rgb preview = resized(slide, qv::prepare::fitLongEdge(slide.width, slide.height, qv::prepare::kPreviewEdge));
  r.resize = nowMs() - t;
  t = nowMs();
  const std::string slideJpeg = encode(slide, qv::prepare::kSlideQuality);
  r.encodeSlide = nowMs() - t;
  t = nowMs();
  const std::string previewJpeg = encode(preview, qv::prepare::kPreviewQuality);
  r.encodePreview = nowMs() - t;
  t = nowMs();
  std::string a, b;
  std::thread other([&] { a = encode(slide, qv::prepare::kSlideQuality); });
  b = encode(preview, qv::prepare::kPreviewQuality);
  other.join();
  r.sideBySide = nowMs() - t;
  if (slideJpeg.empty() || previewJpeg.empty() || a.size() != slideJpeg.size()) std::exit(1);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const fs::path photo =
      argc > 2 ? fs::path(argv[2]) : fs::path(QV_BINARY_DIR) / "bench" / "live_event_photos" / "p24_6000x4000.jpg";
  if (!fs::exists(photo)) {
    std::fprintf(stderr, "%s is missing: run prepare_photo_bench or live_event_bench once to make it\n", photo.c_str());
    return 1;
  }
  if (VIPS_INIT(argv[0]) != 0) return 1;
  vips_cache_set_max(0);
  std::ifstream in(photo, std::ios::binary);
  const std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  jpeg_decompress_struct header;
  jpeg_error_mgr errors;
  header.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&header);
  jpeg_mem_src(&header, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  jpeg_read_header(&header, TRUE);
  const int width = static_cast<int>(header.image_width), height = static_cast<int>(header.image_height);
  jpeg_destroy_decompress(&header);
  const int eighths = qv::prepare::jpegScaleEighths(std::max(width, height), qv::prepare::kSlideEdge);
  const auto slideSize = qv::prepare::fitLongEdge(width, height, qv::prepare::kSlideEdge);

  const fs::path blobs = fs::temp_directory_path() / ("qv-floor-bench-" + std::to_string(getpid()));
  fs::create_directories(blobs);
  double loads[3] = {};
  getloadavg(loads, 3);
  std::printf("photo: %s (%dx%d, %.1f MB), decoded at %d/8, slide %dx%d; %d rounds; load average %.2f\n", photo.c_str(),
              width, height, jpeg.size() / 1e6, eighths, slideSize.width, slideSize.height, rounds, loads[0]);

  // Warm-up: libvips and libjpeg loaded, the file in the page cache.
  floorRound(jpeg, eighths, slideSize);
  qv::prepare::preparePhotoFile(photo.string());

  std::vector<FloorRound> floors;
  std::vector<double> images, prepared;
  const auto station = [&] {
    double t = nowMs();
    const auto made = qv::prepare::preparePhotoFile(photo.string());
    images.push_back(nowMs() - t);
    if (!std::holds_alternative<qv::prepare::PreparedPhoto>(made)) std::exit(1);
    t = nowMs();
    const auto reply = qv::prepare::preparePhoto(blobs, {photo.string(), "floor"});
    prepared.push_back(nowMs() - t);
    if (reply["ok"] != true) std::exit(1);
  };
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      floors.push_back(floorRound(jpeg, eighths, slideSize));
      station();
    } else {
      station();
      floors.push_back(floorRound(jpeg, eighths, slideSize));
    }
    const auto& f = floors.back();
    std::printf(
        "round %2d: floor decode %.0f + resize %.0f + encode slide %.0f + preview %.0f = %.0f ms (side by side: "
        "%.0f); station images %.0f ms, with blob files %.0f ms\n",
        r + 1, f.decode, f.resize, f.encodeSlide, f.encodePreview, f.sequential(), f.twoCores(), images.back(),
        prepared.back());
  }
  const auto part = [&](double FloorRound::*field) {
    std::vector<double> v;
    for (const auto& f : floors) v.push_back(f.*field);
    return median(v);
  };
  std::vector<double> sequential, twoCores;
  for (const auto& f : floors) {
    sequential.push_back(f.sequential());
    twoCores.push_back(f.twoCores());
  }
  const double seq = median(sequential), two = median(twoCores), img = median(images), full = median(prepared);
  std::printf(
      "\nmedians: decode %.0f, resize (slide and preview) %.0f, encode slide %.0f, encode preview %.0f, both "
      "encodes side by side %.0f ms\n",
      part(&FloorRound::decode), part(&FloorRound::resize), part(&FloorRound::encodeSlide),
      part(&FloorRound::encodePreview), part(&FloorRound::sideBySide));
  std::printf("floor, one step after the other: %.0f ms; with the encodes side by side: %.0f ms\n", seq, two);
  std::printf("station preparePhotoFile (images in memory): %.0f ms = %.2fx the floor (%.2fx the side-by-side floor)\n",
              img, img / seq, img / two);
  std::printf("station preparePhoto (and both blob files written durably): %.0f ms = %.2fx the floor (%.2fx)\n", full,
              full / seq, full / two);
  std::printf("target: preparing within 1.3x the floor (shared machine: compare the ratios of one run)\n");
  fs::remove_all(blobs);
  return 0;
}
