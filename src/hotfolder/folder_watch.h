#pragma once

#include "hotfolder/hot_folder_scan.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::hotfolder {

// What happened to a file in the watched folder.
enum class FolderChange {
  Closed,    // written and closed: a writer in place is done with it
  MovedIn,   // renamed into the folder, or renamed inside it to its name
  Deleted,   // deleted, or moved out
  Changed,   // created or written to; more may follow
  Complete,  // known whole (closed by its writer or moved in), more than 4096 bytes: may be taken at once
};

// "closed", "movedIn", "deleted", "changed", "complete".
std::string_view folderChangeName(FolderChange change);

// What "watchHotFolder" is asked: the folder to watch, or "" to stop watching. Refused (the reply
// {ok: false, error: "Eksik veri"}) when `path` is missing, not a text, holds a NUL, or is neither
// empty nor absolute. Reads only the request object: any JSON value may be handed to it.
// `extra`: the request's `alsoExtensions`, read as the scan reads them.
struct WatchCheck {
  std::optional<std::string> path;
  nlohmann::json refusal;
  ExtraExtensions extra;
};
WatchCheck checkWatchRequest(const nlohmann::json& request);

// The event the page's hook receives for a photo file of the folder:
// {name, path, event, size, sig}. `size` is nullopt when the file is gone (or not a regular
// file): the event then carries size 0 and an empty sig. Otherwise sig is the scan's signature.
// With `mtime` (the "complete" event) it carries `mtime` too: the scan's entry for the file.
nlohmann::json folderEventPayload(std::string_view folder, std::string_view name, FolderChange change,
                                  std::optional<std::int64_t> size, std::optional<std::int64_t> mtime = std::nullopt);

// window.__qvHotFolderEvent && window.__qvHotFolderEvent(<payload>); nullopt when it cannot be written.
std::optional<std::string> folderEventScript(const nlohmann::json& payload);

}  // namespace qv::hotfolder
