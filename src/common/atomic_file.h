#pragma once

#include <string>
#include <string_view>

namespace qv::common {

// Why a write did not reach the disk: the file system is full (or the user's quota is used up),
// or anything else (the folder is gone, no permission, an I/O error).
enum class WriteFailure { None, DiskFull, Other };

// Replaces the file at `path` with `bytes` in one step: the bytes go to a temporary file in the
// same folder, are flushed to disk, and the temporary file is renamed over the target. A reader
// (or a crash) sees the whole old file or the whole new one, never a partial or empty one.
// Returns false when the write failed; the old file then stays as it was and no temporary file is
// left. `failure`, when given, says why. The file gets `mode` (less the process's umask).
bool writeFileAtomically(const std::string& path, std::string_view bytes, WriteFailure* failure = nullptr,
                         int mode = 0644);

// Appends `bytes` to the file at `path` (created when missing) and flushes them to disk. When the
// file does not end in a line break (a write cut short by a crash), one is put first, so that the
// cut-off line stays a line of its own. A write that fails is taken back: the file keeps its old
// length and nothing half-written stays at its end.
bool appendToFileDurably(const std::string& path, std::string_view bytes, WriteFailure* failure = nullptr);

// Reads the whole regular file at `path`; false when it cannot be read (missing, a folder, no permission).
bool readWholeFile(const std::string& path, std::string& bytes);

}  // namespace qv::common
