#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace qv::bridge {

inline constexpr const char* kSampleFolderName = "Quorvel_Canli_Cekim_Klasoru";

struct SampleHotFolder {
  std::string path;         // the folder, without a trailing "/"
  std::int64_t copied = 0;  // demo photos whose copy was attempted (source there, target not)
};

// Creates the sample hot folder on `desktop` and copies the three demo photos of
// `resourceRoot`/demo into it, never overwriting one that is there. Every failure is dropped.
// An empty `resourceRoot` means the current directory.
SampleHotFolder createSampleHotFolder(const std::filesystem::path& desktop, const std::filesystem::path& resourceRoot);

// The user's Desktop folder ($HOME/Desktop unless the user's folder settings name another).
std::filesystem::path userDesktopFolder();

}  // namespace qv::bridge
