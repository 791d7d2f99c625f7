#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace qv::bridge {

// A single plain name inside the storage root: not empty, no "/", no NUL, not "." or "..".
bool isPlainFileName(std::string_view name);

// The JSON value stored in `root`/`name`, or `fallback` when the file is missing, unreadable,
// not JSON, not an object or list at the top level, or nested deeper than the station reads.
nlohmann::json readStateFile(const std::filesystem::path& root, const std::string& name,
                             const nlohmann::json& fallback);

enum class SaveOutcome { Written, NotWritable, WriteFailed, DiskFull };

// Writes `data` pretty-printed to `root`/`name` atomically and durably.
// NotWritable when `data` is not an object or list (or cannot be written as JSON); WriteFailed or
// DiskFull when the bytes did not reach the disk (the old file then stays as it was).
SaveOutcome writeStateFile(const std::filesystem::path& root, const std::string& name, const nlohmann::json& data);

// The reply to a write that did not reach the disk: {ok: false, error, diskFull} with "Disk dolu"
// and diskFull true when the file system is full, "Durum dosyası yazılamadı" otherwise.
nlohmann::json writeFailureReply(bool diskFull);

}  // namespace qv::bridge
