/*
 * Keeps JSON values as files directly under a storage root. A read that fails gives the caller's
 * default, and a write reports a SaveOutcome. Neither function checks the name, so isPlainFileName
 * has to pass first for a name that comes from outside.
 */
#include "bridge/state_files.h"

#include "common/atomic_file.h"
#include "common/json_access.h"

namespace qv::bridge {

bool isPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The path later goes to the system as a C string, so a NUL would cut the name short and reach
  // another file.
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

nlohmann::json readStateFile(const std::filesystem::path& root, const std::string& name,
                             const nlohmann::json& fallback) {
  std::string bytes;
  if (!common::readWholeFile((root / name).string(), bytes)) return fallback;
  auto value = common::parseObjectOrList(bytes);
  return value ? std::move(*value) : fallback;
}

SaveOutcome writeStateFile(const std::filesystem::path& root, const std::string& name, const nlohmann::json& data) {
  if (!(data.is_object() || data.is_array())) return SaveOutcome::NotWritable;
  // The text is complete before the file is touched, so a value that cannot be written leaves the
  // old file alone.
  const auto text = common::toPrettyJson(data);
  if (!text) return SaveOutcome::NotWritable;
  common::WriteFailure failure = common::WriteFailure::None;
  // The settings hold the event's station key ("Servis anahtarı"): readable by the user only.
  const int mode = name == "config.json" ? 0600 : 0644;
  if (common::writeFileAtomically((root / name).string(), *text, &failure, mode)) return SaveOutcome::Written;
  return failure == common::WriteFailure::DiskFull ? SaveOutcome::DiskFull : SaveOutcome::WriteFailed;
}

nlohmann::json writeFailureReply(bool diskFull) {
  if (diskFull) return {{"ok", false}, {"error", "Disk dolu"}, {"diskFull", true}};
  return {{"ok", false}, {"error", "Durum dosyası yazılamadı"}};
}

}  // namespace qv::bridge
