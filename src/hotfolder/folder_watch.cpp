/*
 * Holds the parts of folder watching that do not depend on how changes are detected: checking a
 * request, naming a change, and building the event and its script. A watcher passes each payload
 * from folderEventPayload on to folderEventScript. No state is kept and the disk is never touched,
 * so size and mtime come from the caller.
 */
#include "hotfolder/folder_watch.h"

#include "bridge/reply_script.h"
#include "common/json_access.h"
#include "hotfolder/hot_folder_scan.h"

namespace qv::hotfolder {

std::string_view folderChangeName(FolderChange change) {
  switch (change) {
    case FolderChange::Closed:
      return "closed";
    case FolderChange::MovedIn:
      return "movedIn";
    case FolderChange::Deleted:
      return "deleted";
    case FolderChange::Changed:
      return "changed";
    case FolderChange::Complete:
      return "complete";
  }
  return "changed";
}

WatchCheck checkWatchRequest(const nlohmann::json& request) {
  const nlohmann::json refusal = {{"ok", false}, {"error", "Eksik veri"}};
  if (!request.is_object()) return {std::nullopt, refusal, {}};
  auto path = common::textMember(request, "path");
  // A C string call would stop at the NUL and act on a shorter path than the one asked for.
  if (!path || path->find('\0') != std::string::npos) return {std::nullopt, refusal, {}};
  // Empty passes, as the request to stop; "/photos" passes and "photos" is refused.
  if (!path->empty() && path->front() != '/') return {std::nullopt, refusal, {}};
  return {std::move(*path), nullptr, extraExtensionsOf(request)};
}

nlohmann::json folderEventPayload(std::string_view folder, std::string_view name, FolderChange change,
                                  std::optional<std::int64_t> size, std::optional<std::int64_t> mtime) {
  // "a.jpg" with 5000 bytes gets the sig "a.jpg_5000". An existing empty file gets "a.jpg_0",
  // which tells it from a missing one, whose size is also 0.
  nlohmann::json payload = {{"name", std::string(name)},
                            {"path", joinPathComponent(folder, name)},
                            {"event", std::string(folderChangeName(change))},
                            {"size", size.value_or(0)},
                            {"sig", size ? fileSignature(name, *size) : std::string()}};
  if (mtime) payload["mtime"] = *mtime;
  return payload;
}

std::optional<std::string> folderEventScript(const nlohmann::json& payload) {
  const auto text = common::toCompactJson(payload);
  if (!text) return std::nullopt;
  return bridge::hookCallScript("__qvHotFolderEvent", *text);
}

}  // namespace qv::hotfolder
