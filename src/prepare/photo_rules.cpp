#include "prepare/photo_rules.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace qv::prepare {
namespace {

std::uint32_t bigEndian32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint32_t littleEndian32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

bool jpegEndsWithEndMarker(std::int64_t fileSize, const ReadAt& read) {
  // Padding after the marker is short in practice; a tail that is padding only counts as cut off.
  constexpr std::int64_t kTail = 64 * 1024;
  const std::int64_t start = std::max<std::int64_t>(0, fileSize - kTail);
  const std::string tail = read(start, static_cast<std::size_t>(fileSize - start));
  if (static_cast<std::int64_t>(tail.size()) != fileSize - start) return false;
  // Stripping stops at two bytes, so the marker test below stays in range. A tail of FF D9 00 00
  // shrinks from 4 to 2 and passes.
  std::size_t end = tail.size();
  while (end > 2 && (tail[end - 1] == '\x00' || tail[end - 1] == '\xFF')) --end;
  return end >= 2 && tail[end - 2] == '\xFF' && tail[end - 1] == '\xD9';
}

// The segments before the first scan: each a marker and a length that counts itself. A file cut
// inside them can still end in an end-of-image marker, the one of the thumbnail a camera embeds in
// its EXIF block: its last segment then runs past the end, or the file ends before any scan. Bytes
// that are no marker where one belongs are left to the decoder to refuse.
bool jpegHeaderEndsInAScan(std::int64_t fileSize, const ReadAt& read) {
  std::int64_t at = 2;
  for (int steps = 0; steps < 65536; ++steps) {
    const std::string head = read(at, 4);
    if (head.size() < 2) return false;
    if (static_cast<unsigned char>(head[0]) != 0xFF) return true;
    const unsigned marker = static_cast<unsigned char>(head[1]);
    if (marker == 0xFF) {  // a fill byte before the marker
      at += 1;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return true;           // the scan starts; or the image ends without one
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a length
      at += 2;
      continue;
    }
    if (head.size() < 4) return false;
    const std::int64_t length = (static_cast<unsigned char>(head[2]) << 8) | static_cast<unsigned char>(head[3]);
    if (length < 2) return true;
    if (at + 2 + length > fileSize) return false;
    at += 2 + length;
  }
  return true;
}

bool pngEndsWithIend(std::int64_t fileSize, const ReadAt& read) {
  static constexpr std::string_view kIend("IEND\xAE\x42\x60\x82", 8);
  // The offset stays positive because looksComplete turns away files under 16 bytes.
  return read(fileSize - 8, 8) == kIend;
}

bool webpAsLongAsDeclared(std::int64_t fileSize, const ReadAt& read) {
  const std::string head = read(0, 12);
  if (head.size() < 12) return false;
  // The RIFF length leaves out the first 8 bytes, hence the + 8. Extra bytes after the declared
  // end are accepted.
  return fileSize >= static_cast<std::int64_t>(littleEndian32(head, 4)) + 8;
}

bool heifBoxesReachTheEnd(std::int64_t fileSize, const ReadAt& read) {
  // A whole file is a chain of boxes, each stating its own length; one still being written has
  // a box that reaches past the bytes written so far.
  std::int64_t at = 0;
  // Each accepted box moves `at` on by at least 8 bytes. The cap bounds the reads on a file of
  // tiny boxes, which then fails the final test.
  for (int boxes = 0; at < fileSize && boxes < 4096; ++boxes) {
    const std::string header = read(at, 16);
    if (header.size() < 8) return false;
    std::uint64_t length = bigEndian32(header, 0);
    // Length 1 means the real length is the 64-bit number after the box type, so that header takes
    // 16 bytes.
    if (length == 1) {
      if (header.size() < 16) return false;
      length = (static_cast<std::uint64_t>(bigEndian32(header, 8)) << 32) | bigEndian32(header, 12);
      if (length < 16) return false;
    } else if (length == 0) {
      return true;  // the last box runs to the end of the file
    } else if (length < 8) {
      return false;
    }
    // Compared unsigned with what is left, before the cast: a huge 64-bit length can neither turn
    // negative nor overflow `at`.
    if (length > static_cast<std::uint64_t>(fileSize - at)) return false;
    at += static_cast<std::int64_t>(length);
  }
  return at == fileSize;
}

}  // namespace

Size fitLongEdge(int width, int height, int edge) {
  if (width <= 0 || height <= 0 || edge <= 0) return {};
  const double scale = std::min(1.0, static_cast<double>(edge) / std::max(width, height));
  // 4000x3000 with edge 2560 scales by 0.64 to 2560x1920. A very thin photo's short side could
  // round to 0, so it is held at 1.
  return {std::max(1, static_cast<int>(std::lround(width * scale))),
          std::max(1, static_cast<int>(std::lround(height * scale)))};
}

Size uprightSize(int width, int height, int orientation) {
  // Orientations 5 to 8 include a quarter turn, so the sides swap.
  if (orientation >= 5 && orientation <= 8) return {height, width};
  return {width, height};
}

int jpegScaleEighths(int longEdge, int edge) {
  for (int eighths = 1; eighths < 8; ++eighths) {
    // Rounds up in 64 bits. For 4000 px and edge 2560, 5/8 gives 2500, too small, so 6/8 (3000) is
    // chosen and later resizing only shrinks.
    if ((static_cast<std::int64_t>(longEdge) * eighths + 7) / 8 >= edge) return eighths;
  }
  return 8;
}

bool withinPixelLimit(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) return false;
  // Dividing instead of multiplying keeps huge declared sizes from overflowing.
  return width <= kMaxPixels / height;
}

PhotoFormat formatOfHead(std::string_view head) {
  if (head.size() >= 3 && head.substr(0, 3) == std::string_view("\xFF\xD8\xFF", 3)) return PhotoFormat::Jpeg;
  if (head.size() >= 8 && head.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8)) return PhotoFormat::Png;
  if (head.size() >= 12 && head.substr(0, 4) == "RIFF" && head.substr(8, 4) == "WEBP") return PhotoFormat::Webp;
  if (head.size() >= 12 && head.substr(4, 4) == "ftyp") {
    static constexpr std::string_view kBrands[] = {"heic", "heix", "heim", "heis", "hevc",
                                                   "hevx", "mif1", "msf1", "avif"};
    // Only the major brand is compared; the compatible brands after it are not read.
    const std::string_view brand = head.substr(8, 4);
    if (std::find(std::begin(kBrands), std::end(kBrands), brand) != std::end(kBrands)) return PhotoFormat::Heif;
  }
  return PhotoFormat::Unknown;
}

bool looksComplete(PhotoFormat format, std::int64_t fileSize, const ReadAt& read) {
  if (fileSize < 16) return false;
  switch (format) {
    case PhotoFormat::Jpeg:
      return jpegEndsWithEndMarker(fileSize, read) && jpegHeaderEndsInAScan(fileSize, read);
    case PhotoFormat::Png:
      return pngEndsWithIend(fileSize, read);
    case PhotoFormat::Webp:
      return webpAsLongAsDeclared(fileSize, read);
    case PhotoFormat::Heif:
      return heifBoxesReachTheEnd(fileSize, read);
    case PhotoFormat::Unknown:
      return false;
  }
  return false;
}

}  // namespace qv::prepare
