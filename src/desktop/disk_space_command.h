#pragma once

#include "bridge/dispatcher.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qv::desktop {

struct DiskSpace {
  std::uintmax_t freeBytes = 0;   // what the user may still write
  std::uintmax_t totalBytes = 0;  // the file system's size
};

// The space on the file system that holds `path` (an existing file or folder); nullopt when it
// cannot be read.
std::optional<DiskSpace> diskSpaceAt(const std::filesystem::path& path);

// "getDiskSpace" {path}: {ok, freeBytes, totalBytes} of the disk holding an absolute path. Read on a
// worker: a network share that stopped answering must not hold the window.
void registerDiskSpaceCommand(bridge::Dispatcher& dispatcher);

}  // namespace qv::desktop
