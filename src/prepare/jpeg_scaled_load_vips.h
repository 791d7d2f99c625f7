#pragma once

#include "prepare/prepare_outcome.h"

#include <vips/vips.h>

#include <variant>

namespace qv::prepare {

// Whether the JPEG read from `fd` can be decoded at a DCT scale by jpegScaledLoad: eight bits per
// sample, YCbCr, RGB or grey. CMYK photos and twelve-bit ones are left to libvips' own loader.
bool jpegScalable(int fd);

// Decodes the JPEG read from `fd` (from its start) at `eighths`/8 of its size (libjpeg's DCT
// scaling: the 8x8 blocks are transformed straight to the smaller size, so a 12 MP photo whose
// slide is 2560 px wide is never decoded at its full size) into an image in memory, in the
// file's orientation, RGB or grey, with the file's ICC profile attached when it has one. A file
// that ends before its last block answers Incomplete; a damaged one NotAnImage. The caller has
// checked the declared size against the pixel limit. The caller owns the image.
std::variant<VipsImage*, Refusal> jpegScaledLoad(int fd, int eighths);

}  // namespace qv::prepare
