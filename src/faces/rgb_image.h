#pragma once

namespace qv::faces {

// An upright 8-bit sRGB image: rows of width * 3 bytes without padding.
struct RgbImage {
  int width = 0;
  int height = 0;
  const unsigned char* rgb = nullptr;
};

}  // namespace qv::faces
