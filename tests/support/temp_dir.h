#pragma once

#include <filesystem>

namespace qv::testing {

// A fresh folder under the system's temp folder, made from `pattern` (ending in "XXXXXX"); the
// caller removes it. Throws when none can be made.
std::filesystem::path makeTempDir(const char* pattern);

}  // namespace qv::testing
