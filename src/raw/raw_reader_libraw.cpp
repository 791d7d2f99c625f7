#include "raw/raw_reader_libraw.h"

#include "raw/raw_files.h"
#include "raw/tiff_extent.h"

#include <fcntl.h>
#include <libraw/libraw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <semaphore>

namespace qv::raw {
namespace {

// Developing holds the unpacked sensor data and the developed image: one at a time.
std::counting_semaphore<1> developTurns(1);

// What libraw may allocate for one file; a RAW of 200 megapixels needs about 400 MB.
constexpr unsigned kMaxRawMemoryMb = 1024;

struct ProcessedImageFree {
  void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

std::int64_t fileSizeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

std::string readAt(int fd, std::int64_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  std::size_t got = 0;
  while (offset >= 0 && got < length) {
    const ssize_t n = pread(fd, bytes.data() + got, length - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// The checks every reader of a photo makes before it opens one for reading, and whether a
// TIFF-based RAW is whole (its structure ends within the file).
std::variant<std::int64_t, prepare::Refusal> checkRegularFile(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    return errno == ENOENT || errno == ENOTDIR ? prepare::Refusal::Missing : prepare::Refusal::Unreadable;
  if (!S_ISREG(info.st_mode)) return prepare::Refusal::NotAFile;
  // libraw opens the file itself; a file it could not open for reading is refused here first.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? prepare::Refusal::Missing : prepare::Refusal::Unreadable;
  const auto size = static_cast<std::int64_t>(info.st_size);
  const bool cut =
      tiffReachesPastEnd(size, [fd](std::int64_t offset, std::size_t length) { return readAt(fd, offset, length); });
  close(fd);
  if (cut) return prepare::Refusal::Incomplete;
  return size;
}

prepare::Size uprightOf(int width, int height, int orientation) {
  return prepare::uprightSize(width, height, orientation);
}

// The embedded JPEG preview when it is whole and large enough; empty otherwise.
std::string usablePreview(LibRaw& raw, std::int64_t fileBytes, int orientation, int minPreviewEdge,
                          prepare::Size& stored, bool& pastTheEnd) {
  const libraw_thumbnail_t& thumb = raw.imgdata.thumbnail;
  // Its format is known only once it is unpacked; its place and size from the headers.
  if (thumb.tlength == 0) return {};
  const auto end = static_cast<std::int64_t>(thumb.tlength) +
                   static_cast<std::int64_t>(raw.get_internal_data_pointer()->internal_data.toffset);
  if (end > fileBytes) {
    pastTheEnd = true;
    return {};
  }
  const prepare::Size upright = uprightOf(thumb.twidth, thumb.theight, orientation);
  if (std::max(upright.width, upright.height) < minPreviewEdge) return {};
  if (raw.unpack_thumb() != LIBRAW_SUCCESS) return {};
  const libraw_thumbnail_t& unpacked = raw.imgdata.thumbnail;
  if (unpacked.tformat != LIBRAW_THUMBNAIL_JPEG || !unpacked.thumb || unpacked.tlength == 0) return {};
  std::string jpeg(unpacked.thumb, unpacked.tlength);
  if (!isWholeJpeg(jpeg)) return {};
  stored = {unpacked.twidth, unpacked.theight};
  return jpeg;
}

RawOutcome develop(LibRaw& raw, RawPhoto photo) {
  auto& params = raw.imgdata.params;
  params.half_size = 1;
  params.use_camera_wb = 1;
  params.output_color = 1;  // sRGB
  params.output_bps = 8;
  params.gamm[0] = 1 / 2.4;  // the sRGB curve
  params.gamm[1] = 12.92;
  developTurns.acquire();
  std::unique_ptr<libraw_processed_image_t, ProcessedImageFree> image;
  int failed = raw.unpack();
  if (failed == LIBRAW_SUCCESS) failed = raw.dcraw_process();
  if (failed == LIBRAW_SUCCESS) image.reset(raw.dcraw_make_mem_image(&failed));
  raw.recycle();
  developTurns.release();
  if (failed != LIBRAW_SUCCESS || !image) {
    return failed == LIBRAW_IO_ERROR || failed == LIBRAW_EXCEPTION_IO_EOF || failed == LIBRAW_EXCEPTION_IO_CORRUPT
               ? RawOutcome(prepare::Refusal::Incomplete)
               : RawOutcome(NotARaw{});
  }
  if (image->type != LIBRAW_IMAGE_BITMAP || image->colors != 3 || image->bits != 8 ||
      image->data_size != static_cast<unsigned>(image->width) * image->height * 3)
    return NotARaw{};
  photo.developed = {image->width, image->height};
  photo.developedRgb.assign(reinterpret_cast<const char*>(image->data), image->data_size);
  return photo;
}

}  // namespace

RawOutcome readRawPhoto(const std::string& path, int minPreviewEdge) {
  auto checked = checkRegularFile(path);
  if (const auto* refusal = std::get_if<prepare::Refusal>(&checked)) return *refusal;
  const std::int64_t sizeBefore = std::get<std::int64_t>(checked);
  // The start of a RAW still being written may not have reached the disk yet.
  if (sizeBefore < 16) return prepare::Refusal::Incomplete;

  auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
  raw->imgdata.params.max_raw_memory_mb = kMaxRawMemoryMb;
  if (raw->open_file(path.c_str()) != LIBRAW_SUCCESS) {
    return fileSizeOf(path) != sizeBefore ? RawOutcome(prepare::Refusal::Incomplete) : RawOutcome(NotARaw{});
  }
  const auto& sizes = raw->imgdata.sizes;
  if (sizes.width == 0 || sizes.height == 0) return NotARaw{};
  if (!prepare::withinPixelLimit(sizes.raw_width, sizes.raw_height) ||
      !prepare::withinPixelLimit(sizes.width, sizes.height))
    return prepare::Refusal::TooLarge;

  RawPhoto photo;
  photo.orientation = exifOrientationOfFlip(sizes.flip);
  photo.photo = uprightOf(sizes.width, sizes.height, photo.orientation);
  photo.fileBytes = sizeBefore;

  bool pastTheEnd = false;
  photo.previewJpeg =
      usablePreview(*raw, sizeBefore, photo.orientation, minPreviewEdge, photo.previewStored, pastTheEnd);
  RawOutcome outcome = photo;
  if (photo.previewJpeg.empty()) {
    const auto& internal = *raw->get_internal_data_pointer();
    const auto dataEnd = static_cast<std::int64_t>(internal.unpacker_data.data_offset) +
                         static_cast<std::int64_t>(internal.unpacker_data.data_size);
    if (pastTheEnd || static_cast<std::int64_t>(internal.unpacker_data.data_offset) >= sizeBefore ||
        dataEnd > sizeBefore)
      return prepare::Refusal::Incomplete;
    outcome = develop(*raw, std::move(photo));
  }
  if (fileSizeOf(path) != sizeBefore) return prepare::Refusal::Incomplete;
  return outcome;
}

}  // namespace qv::raw
