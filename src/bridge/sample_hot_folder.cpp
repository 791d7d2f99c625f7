/*
 * Fills a demo folder on the desktop from bundled photos and finds that desktop folder. File
 * system errors go into an ignored error_code instead of being thrown, so a result comes back even
 * when nothing could be copied.
 */
#include "bridge/sample_hot_folder.h"

#include <glib.h>

#include <array>
#include <system_error>

namespace qv::bridge {
namespace {

namespace fs = std::filesystem;

constexpr std::array<const char*, 3> kSampleFiles = {"demo_sample_1.jpg", "demo_sample_2.jpg", "demo_sample_3.jpg"};

}  // namespace

SampleHotFolder createSampleHotFolder(const fs::path& desktop, const fs::path& resourceRoot) {
  const fs::path folder = desktop / kSampleFolderName;
  std::error_code ignored;
  fs::create_directories(folder, ignored);

  SampleHotFolder result;
  for (const char* name : kSampleFiles) {
    const fs::path source = resourceRoot / "demo" / name;
    const fs::path target = folder / name;
    // Files already in place are not counted, so a repeat run after a complete one reports 0
    // copied.
    if (!fs::exists(source, ignored) || fs::exists(target, ignored)) continue;
    fs::copy(source, target, fs::copy_options::recursive, ignored);
    ++result.copied;
  }
  std::string path = folder.string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  result.path = path;
  return result;
}

fs::path userDesktopFolder() {
  const char* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  // GLib returns null when no desktop folder is known. The string belongs to GLib and must not be
  // freed.
  if (desktop && *desktop) return desktop;
  return fs::path(g_get_home_dir()) / "Desktop";
}

}  // namespace qv::bridge
