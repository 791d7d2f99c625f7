#pragma once

#include "prepare/photo_rules.h"

#include <cstdint>

namespace qv::raw {

// Whether a TIFF-based RAW (DNG, NEF, CR2, ARW, PEF, ...: a file starting "II*\0" or "MM\0*") points
// past its own end: one of its IFDs (the chain from the header and their SubIFDs and EXIF IFD), or
// the strips, tiles or JPEG stream an IFD names, lies beyond `fileSize`. A file still being copied
// does; a whole one never does. False for a file that is no TIFF (CR3, RAF, X3F, ...), which
// libraw checks itself. At most 64 IFDs of at most 4096 entries each are looked at.
bool tiffReachesPastEnd(std::int64_t fileSize, const prepare::ReadAt& read);

}  // namespace qv::raw
