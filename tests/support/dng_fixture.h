#pragma once

// DNG files written with libtiff for the RAW tests: a Bayer (RGGB) sensor image of 16-bit samples
// in a sub-IFD, a small uncompressed RGB thumbnail in the first IFD, and optionally a JPEG preview
// in a second sub-IFD, as cameras and converters store them.

#include <string>

namespace qv::testing {

struct DngFixture {
  int width = 600;  // the sensor image, as stored
  int height = 400;
  int orientation = 1;      // EXIF orientation of the RAW (tag 274 of the first IFD)
  std::string previewJpeg;  // the embedded JPEG preview; none when empty
  int previewWidth = 0;     // its size as stored
  int previewHeight = 0;
  int thumbWidth = 160;  // the first IFD's RGB thumbnail
  int thumbHeight = 107;
  // The sensor's size is declared but only a few bytes of its data are written.
  bool declaredOnly = false;
  // false: no DNG tags, a TIFF-based RAW as a camera's own format would be, of a camera (`make`,
  // `model`) libraw has never heard of.
  bool dng = true;
  std::string make = "Quorvel";
  std::string model = "Test Camera";
};

// Writes the DNG; false when libtiff cannot.
bool writeDng(const std::string& path, const DngFixture& fixture);

// Cuts the file to its first `bytes` bytes.
bool truncateFile(const std::string& path, long long bytes);

}  // namespace qv::testing
