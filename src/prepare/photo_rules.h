#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv::prepare {

// The two images the station publishes for a photo, and how they are encoded. The page makes the
// same ones when it prepares a photo itself (web/js/image_rules.js).
inline constexpr int kSlideEdge = 2560;
inline constexpr int kPreviewEdge = 1600;
inline constexpr int kSlideQuality = 86;
inline constexpr int kPreviewQuality = 82;
// The small image a row of the queue shows.
inline constexpr int kThumbEdge = 160;
inline constexpr int kThumbQuality = 70;

// Largest photo accepted, in pixels (width times height as the file declares them). Medium-format
// cameras reach about 150 megapixels; a file declaring more is refused before it is decoded.
inline constexpr std::int64_t kMaxPixels = 200'000'000;

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// The size that fits a long edge of `edge` pixels, keeping the aspect ratio, rounding each side to
// the nearest pixel (at least 1); never enlarges. {0, 0} for an empty size.
Size fitLongEdge(int width, int height, int edge);

// The size of the photo once turned upright: EXIF orientations 5 to 8 swap width and height.
Size uprightSize(int width, int height, int orientation);

// The DCT scale, in eighths, at which a JPEG whose long edge is `longEdge` is decoded to make an
// image with a long edge of `edge`: the smallest scale whose decoded long edge (rounded up, as
// libjpeg does) still reaches `edge`; 8 (the full size) for a photo no longer than that.
int jpegScaleEighths(int longEdge, int edge);

// Whether a photo of this declared size may be decoded.
bool withinPixelLimit(std::int64_t width, std::int64_t height);

enum class PhotoFormat { Jpeg, Png, Webp, Heif, Unknown };

// The format the first bytes of a file announce (16 are enough); Unknown for anything else.
PhotoFormat formatOfHead(std::string_view head);

// Reads `length` bytes at `offset` of the file; fewer (or none) at its end or on a failure.
using ReadAt = std::function<std::string(std::int64_t offset, std::size_t length)>;

// Whether the file holds a whole image rather than the start of one still being written: a JPEG
// ends with its end-of-image marker (padding of 0x00/0xFF after it allowed) and its segments before
// the first scan lie within the file (a file cut after an embedded thumbnail ends in that
// thumbnail's end marker), a PNG with its IEND chunk, a WebP is as long as its RIFF header says,
// a HEIF's top-level boxes end exactly at the end of the file. Files shorter than 16 bytes are
// never complete.
bool looksComplete(PhotoFormat format, std::int64_t fileSize, const ReadAt& read);

}  // namespace qv::prepare
