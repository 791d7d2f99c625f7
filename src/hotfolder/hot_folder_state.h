#pragma once

#include <string>
#include <string_view>

namespace qv::hotfolder {

// How the hot folder is now: "present" (a folder that can be listed), "missing" (nothing there: a
// card reader pulled, a share unmounted, the folder removed) or "unreadable" (there, but it cannot
// be listed, or it is not a folder). A scan answers an empty list in all three cases; this tells
// them apart. Blocks on the file system: call it off the main thread.
std::string_view hotFolderState(const std::string& path);

}  // namespace qv::hotfolder
