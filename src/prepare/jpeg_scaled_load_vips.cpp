#include "prepare/jpeg_scaled_load_vips.h"

#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
// After jpeglib.h: the message codes.
#include <jerror.h>

namespace qv::prepare {
namespace {

// libjpeg reports fatal errors through error_exit, which must not return: it jumps back to the
// decoding function. Warnings arrive through emit_message with level -1.
struct ErrorJump {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  bool endedEarly = false;  // the data stopped before the last block
};

void jumpOnError(j_common_ptr info) {
  auto* errors = reinterpret_cast<ErrorJump*>(info->err);
  std::longjmp(errors->jump, 1);
}

void noteWarning(j_common_ptr info, int level) {
  auto* errors = reinterpret_cast<ErrorJump*>(info->err);
  if (level < 0 && errors->manager.msg_code == JWRN_JPEG_EOF) errors->endedEarly = true;
  // Other warnings (stray bytes between markers) are what every decoder tolerates.
}

void quietOutput(j_common_ptr) {}

// Errors jump back to the caller's setjmp, warnings are noted, nothing is printed.
void reportTo(jpeg_decompress_struct& info, ErrorJump& errors) {
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jumpOnError;
  errors.manager.emit_message = noteWarning;
  errors.manager.output_message = quietOutput;
  errors.endedEarly = false;
}

// A FILE reading a duplicate of the descriptor from the start, closed with it.
std::FILE* readerFor(int fd) {
  const int copy = dup(fd);
  if (copy < 0) return nullptr;
  std::FILE* file = fdopen(copy, "rb");
  if (!file) {
    close(copy);
    return nullptr;
  }
  if (std::fseek(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

enum class Outcome { Done, Incomplete, Broken };

struct Decoded {
  unsigned char* pixels = nullptr;  // g_malloc'd
  int width = 0;
  int height = 0;
  int bands = 0;
  JOCTET* icc = nullptr;  // malloc'd by libjpeg
  unsigned int iccLength = 0;
};

void discard(Decoded& out) {
  g_free(out.pixels);
  std::free(out.icc);
  out = Decoded{};
}

// Only plain data lives in this frame: a jump out of libjpeg skips no destructor.
Outcome decode(std::FILE* file, int eighths, Decoded& out) {
  jpeg_decompress_struct info;
  ErrorJump errors;
  reportTo(info, errors);
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    discard(out);
    return errors.endedEarly ? Outcome::Incomplete : Outcome::Broken;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);  // the ICC profile's chunks
  jpeg_read_header(&info, TRUE);
  if (!jpeg_read_icc_profile(&info, &out.icc, &out.iccLength)) {
    out.icc = nullptr;
    out.iccLength = 0;
  }
  info.scale_num = static_cast<unsigned int>(eighths);
  info.scale_denom = 8;
  info.out_color_space = info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&info);
  out.width = static_cast<int>(info.output_width);
  out.height = static_cast<int>(info.output_height);
  out.bands = info.output_components;
  const std::size_t stride = static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.bands);
  out.pixels = static_cast<unsigned char*>(g_try_malloc(stride * static_cast<std::size_t>(out.height)));
  if (!out.pixels) std::longjmp(errors.jump, 1);
  while (info.output_scanline < info.output_height && !errors.endedEarly) {
    JSAMPROW rows[8];
    const JDIMENSION first = info.output_scanline;
    const JDIMENSION count = std::min<JDIMENSION>(8, info.output_height - first);
    for (JDIMENSION i = 0; i < count; ++i) rows[i] = out.pixels + (first + i) * stride;
    jpeg_read_scanlines(&info, rows, count);
  }
  if (!errors.endedEarly) jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  if (errors.endedEarly) {
    // libjpeg fills the missing blocks with grey: never a photo to publish.
    discard(out);
    return Outcome::Incomplete;
  }
  return Outcome::Done;
}

void freePixels(VipsImage*, gpointer pixels) { g_free(pixels); }

int freeProfile(void* profile, void*) {
  g_free(profile);
  return 0;
}

}  // namespace

bool jpegScalable(int fd) {
  std::FILE* file = readerFor(fd);
  if (!file) return false;
  jpeg_decompress_struct info;
  ErrorJump errors;
  reportTo(info, errors);
  bool scalable = false;
  if (!setjmp(errors.jump)) {
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    scalable = info.data_precision == 8 &&
               (info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_RGB ||
                info.jpeg_color_space == JCS_GRAYSCALE) &&
               (info.num_components == 3 || info.num_components == 1);
  }
  jpeg_destroy_decompress(&info);
  std::fclose(file);
  return scalable;
}

std::variant<VipsImage*, Refusal> jpegScaledLoad(int fd, int eighths) {
  std::FILE* file = readerFor(fd);
  if (!file) return Refusal::Unreadable;
  Decoded decoded;
  const Outcome outcome = decode(file, eighths, decoded);
  std::fclose(file);
  if (outcome == Outcome::Incomplete) return Refusal::Incomplete;
  if (outcome == Outcome::Broken) return Refusal::NotAnImage;

  const std::size_t bytes = static_cast<std::size_t>(decoded.width) * static_cast<std::size_t>(decoded.height) *
                            static_cast<std::size_t>(decoded.bands);
  VipsImage* image = vips_image_new_from_memory(decoded.pixels, bytes, decoded.width, decoded.height, decoded.bands,
                                                VIPS_FORMAT_UCHAR);
  if (!image) {
    g_free(decoded.pixels);
    std::free(decoded.icc);
    return Refusal::NotAnImage;
  }
  // The pixels live as long as the image.
  g_signal_connect(image, "close", G_CALLBACK(freePixels), decoded.pixels);
  image->Type = decoded.bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
  if (decoded.icc) {
    void* profile = g_memdup2(decoded.icc, decoded.iccLength);
    vips_image_set_blob(image, VIPS_META_ICC_NAME, freeProfile, profile, decoded.iccLength);
    std::free(decoded.icc);
  }
  return image;
}

}  // namespace qv::prepare
