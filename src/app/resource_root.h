#pragma once

#include <filesystem>

namespace qv::app {

// Where the web application lives, found from the executable's own folder only:
// <exe dir>/../share/quorvel-station/web when installed, <exe dir>/web in the build tree,
// otherwise the current directory.
std::filesystem::path findResourceRoot(const std::filesystem::path& executablePath);

// Where the station's face networks live, found the same way: <exe dir>/../share/quorvel-station/models
// when installed, <exe dir>/models in the build tree (copied there from the face library's package).
std::filesystem::path findFaceModelFolder(const std::filesystem::path& executablePath);

// The running executable's path (/proc/self/exe).
std::filesystem::path currentExecutablePath();

}  // namespace qv::app
