#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::hotfolder {

// The local path a file URI names; nullopt for any other URI (web addresses, another host's files).
std::optional<std::string> localPathOfFileUri(const std::string& uri);

// The file URIs among the URIs of a drag, in their order.
std::vector<std::string> fileUrisOnly(const std::vector<std::string>& uris);

// Whether drops also take RAW files: set by each "watchHotFolder" request (with "raw" in its
// `alsoExtensions`, or not), off until the first. Any thread.
void setDropsTakeRaw(bool takeRaw);
bool dropsTakeRaw();

// The drop event {folders, files}: the items that are folders (a link to one counts), then the
// photo files (and the RAW files when dropsTakeRaw()) as photo file entries, each in drop order.
// Anything else, or gone, is left out.
nlohmann::json finderDropPayload(const std::vector<std::string>& fileUris);

// The script that hands a drop to the page's hook; nullopt when the payload cannot be written.
std::optional<std::string> finderDropScript(const std::vector<std::string>& fileUris);

}  // namespace qv::hotfolder
