#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace qv::raw {

// The EXIF orientation (1 to 8) of libraw's `flip` (dcraw's bits: 1 flips rows, 2 flips columns,
// 4 swaps the axes); 1 for anything unknown.
int exifOrientationOfFlip(int flip);

// The JPEG `jpeg` with its EXIF segments replaced by one that holds only `orientation`, placed
// right after the start-of-image marker; every other segment and the image data unchanged.
// nullopt when the bytes are not a JPEG whose segments can be walked up to its scan.
std::optional<std::string> jpegWithOrientation(std::string_view jpeg, int orientation);

// Whether the bytes are a JPEG that ends with its end-of-image marker (padding after it allowed).
bool isWholeJpeg(std::string_view jpeg);

// The reply for a file with a RAW extension that libraw cannot read:
// {ok: false, error: "RAW dosyası okunamadı: " + path}.
nlohmann::json notRawReply(std::string_view path);

}  // namespace qv::raw
