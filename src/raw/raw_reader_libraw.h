#pragma once

#include "prepare/photo_rules.h"
#include "prepare/prepare_outcome.h"

#include <cstdint>
#include <string>
#include <variant>

namespace qv::raw {

// What a RAW file gives the station to prepare: its camera's embedded JPEG preview (as stored, to
// be turned by `orientation`), or, when that preview is too small or missing, the RAW developed.
struct RawPhoto {
  prepare::Size photo;          // the RAW's own image, upright
  int orientation = 1;          // EXIF orientation of the RAW: how `previewJpeg` is turned upright
  std::string previewJpeg;      // the embedded preview, or empty when developed
  prepare::Size previewStored;  // its size as stored (before turning)
  // Developed (half size, the camera's white balance, sRGB, 8 bits), already upright: rows of
  // `developed.width` * 3 bytes.
  prepare::Size developed;
  std::string developedRgb;
  std::int64_t fileBytes = 0;  // the RAW's size when it was read
};

// A file libraw cannot read as a RAW (another kind of file, a camera it does not know).
struct NotARaw {};

using RawOutcome = std::variant<RawPhoto, prepare::Refusal, NotARaw>;

// Reads the RAW at `path` by its content. The embedded preview is taken when its long edge upright
// is at least `minPreviewEdge`; otherwise the RAW is developed (one at a time across the process,
// so that the memory it takes stays bounded). Refusals as for any photo: nothing there, not a
// regular file, unreadable, still being written (shorter than 16 bytes, its data reaching past the
// end of the file, or its size changed while it was read), more than kMaxPixels declared.
// Blocks: call it off the main thread.
RawOutcome readRawPhoto(const std::string& path, int minPreviewEdge);

}  // namespace qv::raw
