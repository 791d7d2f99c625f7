#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace qv::hotfolder {

// One photo found in the hot folder.
struct HotFolderFile {
  std::string name;
  std::string path;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
};

// Files of this size or smaller are still being written, or are no photos: never reported.
inline constexpr std::int64_t kSmallestIgnoredSize = 4096;

// Extensions a request may add to the four photo extensions, compared with the name's extension
// in lower case like those: "heic" and "heif" (iPhone photos, which only the station's own
// preparing can read), and the camera RAW extensions (bridge::hasRawExtension). None by default: the
// scan and the folder's events then take exactly the four.
struct ExtraExtensions {
  bool heic = false;
  bool heif = false;
  bool raw = false;
};

// The optional `alsoExtensions` member of a request: each element that is the text "heic" or
// "heif" adds that extension, the text "raw" adds the RAW extensions. Other elements (other texts,
// other types) are passed over, and a member that is missing or not a list adds nothing. Any JSON
// value may be handed to it.
ExtraExtensions extraExtensionsOf(const nlohmann::json& request);

// Whether a name in the folder is looked at further: not hidden, a photo extension (or one of
// `extra`), and a text that can cross the bridge.
bool isScanCandidateName(std::string_view name, ExtraExtensions extra = {});

// The folder path with `name` appended as one path component.
std::string joinPathComponent(std::string_view folder, std::string_view name);

// Whole seconds since 1970, the fraction cut off toward zero (also before 1970).
std::int64_t wholeSecondsTowardZero(const timespec& time);

// `name` + "_" + decimal `size`: a file rewritten with the same name and size keeps it.
std::string fileSignature(std::string_view name, std::int64_t size);

// Sorts names by code point with canonically equivalent names comparing equal (both compared in
// their composed form); ties keep a fixed order by their bytes.
void sortInScanOrder(std::vector<std::string>& names);

// The photo files directly inside `folder`, in scan order. Symbolic links are never followed
// (a link is not a regular file); a folder that cannot be listed, or whose path is no valid
// UTF-8, gives an empty list. Every name and path it gives is valid UTF-8. `extra` extensions are
// taken besides the photo extensions, with the same filters otherwise.
// Blocks on the file system: call it off the main thread.
std::vector<HotFolderFile> scanHotFolder(const std::string& folder, ExtraExtensions extra = {});

// The reply {ok: true, files: [{name, path, size, mtime, sig}, ...]} as compact JSON text, the
// same bytes the JSON writer gives for that document (members sorted by key), written directly:
// a folder of many thousand photos gets its reply without a document in between.
// The names and paths must be valid UTF-8, as scanHotFolder gives them.
std::string scanReplyText(const std::vector<HotFolderFile>& files);

}  // namespace qv::hotfolder
