/*
 * Derives the web and model folders from the executable's path, preferring an installed share tree
 * over folders beside the binary.
 */
#include "app/resource_root.h"

#include <system_error>

namespace qv::app {

std::filesystem::path findResourceRoot(const std::filesystem::path& executablePath) {
  std::error_code ec;
  const auto dir = executablePath.parent_path();
  // For /opt/q/bin/station this is /opt/q/bin/../share/quorvel-station/web, returned as
  // /opt/q/share/quorvel-station/web.
  const auto installed = dir / ".." / "share" / "quorvel-station" / "web";
  if (std::filesystem::is_directory(installed, ec)) return std::filesystem::weakly_canonical(installed, ec);
  const auto beside = dir / "web";
  if (std::filesystem::is_directory(beside, ec)) return beside;
  return std::filesystem::current_path(ec);
}

std::filesystem::path findFaceModelFolder(const std::filesystem::path& executablePath) {
  std::error_code ec;
  const auto dir = executablePath.parent_path();
  const auto installed = dir / ".." / "share" / "quorvel-station" / "models";
  if (std::filesystem::is_directory(installed, ec)) return std::filesystem::weakly_canonical(installed, ec);
  // Returned without a check, so the folder may not exist.
  return dir / "models";
}

std::filesystem::path currentExecutablePath() {
  std::error_code ec;
  // A failed read gives an empty path, which makes both lookups above relative to the current
  // directory.
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

}  // namespace qv::app
