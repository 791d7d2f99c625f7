#pragma once

#include <filesystem>
#include <string>

namespace qv::upload {

// Deletes the file at `path` after a confirmed preview upload, but only when it lies directly
// inside the "queue_blobs" folder of `storageRoot`: the folder holding it, with every link and
// ".." resolved, must be that folder. Anything else (a path elsewhere, "queue_blobs/../x",
// a sub-folder, a folder) is left in place. A symbolic link inside the folder is removed itself,
// never what it points to. True when a file was removed.
bool removeQueueBlob(const std::filesystem::path& storageRoot, const std::string& path);

}  // namespace qv::upload
