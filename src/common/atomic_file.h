#pragma once

#include <string>
#include <string_view>

namespace qv::common {

// Replaces the file at `path` with `bytes` in one step: the bytes go to a temporary file in the
// same folder, are flushed to disk, and the temporary file is renamed over the target. A reader
// (or a crash) sees the whole old file or the whole new one, never a partial or empty one.
// Returns false when the write failed; the old file then stays as it was.
bool writeFileAtomically(const std::string& path, std::string_view bytes);

// Reads the whole regular file at `path`; false when it cannot be read (missing, a folder, no permission).
bool readWholeFile(const std::string& path, std::string& bytes);

}  // namespace qv::common
