#include "raw/raw_files.h"

#include <algorithm>
#include <array>

namespace qv::raw {

int exifOrientationOfFlip(int flip) {
  // dcraw reads EXIF orientation o as flip "50132467"[o & 7]; this is its inverse.
  static constexpr std::array<int, 8> kOrientationOfFlip = {1, 2, 4, 3, 5, 8, 6, 7};
  return flip >= 0 && flip < 8 ? kOrientationOfFlip[static_cast<std::size_t>(flip)] : 1;
}

namespace {

bool isExifSegment(std::string_view jpeg, std::size_t at, std::size_t length) {
  return static_cast<unsigned char>(jpeg[at + 1]) == 0xE1 && length >= 8 &&
         jpeg.substr(at + 4, 6) == std::string_view("Exif\0\0", 6);
}

std::string orientationSegment(int orientation) {
  // APP1 "Exif": a little-endian TIFF header and one IFD with the orientation alone.
  std::string segment(
      "\xFF\xE1\x00\x22"
      "Exif\0\0"
      "II*\0\x08\0\0\0"
      "\x01\x00"
      "\x12\x01\x03\x00\x01\x00\x00\x00",
      28);
  segment.push_back(static_cast<char>(orientation));
  segment.append("\0\0\0\0\0\0\0", 7);
  return segment;
}

}  // namespace

std::optional<std::string> jpegWithOrientation(std::string_view jpeg, int orientation) {
  if (jpeg.size() < 4 || static_cast<unsigned char>(jpeg[0]) != 0xFF || static_cast<unsigned char>(jpeg[1]) != 0xD8)
    return std::nullopt;
  if (orientation < 1 || orientation > 8) orientation = 1;
  std::string out;
  out.reserve(jpeg.size() + 34);
  out.append(jpeg.substr(0, 2));
  out.append(orientationSegment(orientation));
  std::size_t at = 2;
  while (true) {
    if (at + 4 > jpeg.size() || static_cast<unsigned char>(jpeg[at]) != 0xFF) return std::nullopt;
    const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA) break;  // start of scan: the rest is image data
    const std::size_t length =
        (static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]);
    if (length < 2 || at + 2 + length > jpeg.size()) return std::nullopt;
    if (!isExifSegment(jpeg, at, length)) out.append(jpeg.substr(at, 2 + length));
    at += 2 + length;
  }
  out.append(jpeg.substr(at));
  return out;
}

bool isWholeJpeg(std::string_view jpeg) {
  if (jpeg.size() < 4 || static_cast<unsigned char>(jpeg[0]) != 0xFF || static_cast<unsigned char>(jpeg[1]) != 0xD8)
    return false;
  std::size_t end = jpeg.size();
  while (end > 2 && (jpeg[end - 1] == '\0' || static_cast<unsigned char>(jpeg[end - 1]) == 0xFF)) {
    // The end marker itself ends in 0xD9; padding after it is 0x00 or 0xFF.
    --end;
  }
  return end >= 4 && static_cast<unsigned char>(jpeg[end - 1]) == 0xD9 &&
         static_cast<unsigned char>(jpeg[end - 2]) == 0xFF;
}

nlohmann::json notRawReply(std::string_view path) {
  return {{"ok", false}, {"error", "RAW dosyası okunamadı: " + std::string(path)}};
}

}  // namespace qv::raw
