/*
 * Walks the JPEG's marker segments from the start, skipping each by its length, until it meets a
 * frame header. No pixels are decoded, and each read is bounds-checked first, so cut-off data ends
 * in nullopt.
 */
#include "print/jpeg_info.h"

#include <cstddef>

namespace qv::print {

std::optional<int> jpegComponentCount(std::string_view bytes) {
  // Plain char may be signed, and then a 0xFF byte would never equal 0xFF.
  const auto at = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() < 4 || at(0) != 0xFF || at(1) != 0xD8) return std::nullopt;
  std::size_t i = 2;
  while (i + 1 < bytes.size()) {
    if (at(i) != 0xFF) return std::nullopt;
    while (i + 1 < bytes.size() && at(i + 1) == 0xFF) ++i;  // fill bytes
    if (i + 1 >= bytes.size()) return std::nullopt;
    const unsigned char marker = at(i + 1);
    i += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length follows
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;           // image data before a frame
    if (i + 2 > bytes.size()) return std::nullopt;
    // Big-endian, and it counts its own two bytes: 0x00 0x10 is 16, so adding it to i lands on the
    // next marker. Below 2 it would be invalid, and 0 would not advance.
    const std::size_t length = (std::size_t(at(i)) << 8) | at(i + 1);
    if (length < 2) return std::nullopt;
    // C4, C8 and CC lie in the range but are not frame headers.
    const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frameHeader) {
      // length, precision, height, width, then the component count.
      if (length < 8 || i + 8 > bytes.size()) return std::nullopt;
      // Offsets from i: length 0-1, precision 2, height 3-4, width 5-6, count 7.
      return at(i + 7);
    }
    i += length;
  }
  return std::nullopt;
}

}  // namespace qv::print
