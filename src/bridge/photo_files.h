#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace qv::bridge {

// The text after the last "." of `name`, lower-cased; "" when the name has no ".".
std::string lowerCasedExtension(std::string_view name);

// True for the photo extensions "jpg", "jpeg", "png" and "webp", in any letter case.
bool hasPhotoExtension(std::string_view name);

// True for the camera RAW extensions "cr2", "cr3", "nef", "nrw", "arw", "srf", "sr2", "raf", "orf",
// "rw2", "pef", "dng", "3fr", "iiq", "x3f" of a file name or path, in any letter case.
bool hasRawExtension(std::string_view name);

// Whether a request's optional `alsoExtensions` list holds the text "raw": the page asks for RAW
// files too. Any JSON value may be handed to it.
bool asksForRaw(const nlohmann::json& request);

// True when `text` can cross the bridge as it is: valid UTF-8. A path that is not cannot be
// written into a JSON reply, and a changed path would name another file.
bool isBridgeText(std::string_view text);

// The photo file entry {path, name, size} of the file at `path`. The size is that of the entry
// itself (a symbolic link is not followed), 0 when it cannot be read.
nlohmann::json photoFileEntry(const std::string& path);

}  // namespace qv::bridge
