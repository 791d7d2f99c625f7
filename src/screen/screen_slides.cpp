/*
 * Keeps one JPEG per slide id in a folder and trims that folder by total size. A slide is checked,
 * linked or copied to a temporary name, stamped with the current time and then renamed to its
 * final name. Trimming reads those times back to decide which slide goes first. The folder is the
 * only state between calls, so file names and file times carry everything.
 */
#include "screen/screen_slides.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace qv::screen {
namespace fs = std::filesystem;

bool isScreenSlideId(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; });
}

// The id goes into the name as it is, so it has to satisfy isScreenSlideId beforehand: a "/" in it
// would name a file elsewhere.
fs::path screenSlidePath(const fs::path& folder, std::string_view id) { return folder / (std::string(id) + ".jpg"); }

namespace {

// The blob as a regular file directly inside the blob folder (links not followed); nullopt else.
std::optional<fs::path> blobInside(const fs::path& blobFolder, const std::string& slideFile) {
  // An embedded NUL would end the path early at link(), which would then act on another name than
  // the one checked here.
  if (slideFile.empty() || slideFile.find('\0') != std::string::npos) return std::nullopt;
  std::error_code error;
  const fs::path given(slideFile);
  const fs::path name = given.filename();
  if (name.empty() || name == "." || name == ".." || !given.has_parent_path()) return std::nullopt;
  const fs::path parent = fs::canonical(given.parent_path(), error);
  // Both folders are compared in resolved form: "blobs/sub/../a.jpg" passes when "sub" is a real
  // sub-folder, "blobs/sub/a.jpg" does not.
  if (error || parent != fs::canonical(blobFolder, error) || error) return std::nullopt;
  const fs::file_status status = fs::symlink_status(parent / name, error);
  if (error || !fs::is_regular_file(status)) return std::nullopt;
  return parent / name;
}

}  // namespace

nlohmann::json keepScreenSlide(const fs::path& folder, const fs::path& blobFolder, std::string_view id,
                               const std::string& slideFile) {
  const auto blob = blobInside(blobFolder, slideFile);
  if (!blob) return {{"ok", false}, {"error", "Slayt dosyası bulunamadı: " + slideFile}};
  std::error_code error;
  fs::create_directories(folder, error);
  const fs::path target = screenSlidePath(folder, id);
  // In the same folder, so the rename stays within one file system; the ".part" ending keeps it
  // out of trimScreenFolder's count.
  const fs::path temporary = folder / ("." + std::string(id) + ".jpg.part");
  // link() fails on an existing name, so a leftover from an interrupted call has to go first.
  fs::remove(temporary, error);
  bool linked = ::link(blob->c_str(), temporary.c_str()) == 0;
  if (!linked) {
    fs::copy_file(*blob, temporary, fs::copy_options::overwrite_existing, error);
    if (error) {
      fs::remove(temporary, error);
      return {{"ok", false}, {"error", "Gösteri slaytı kaydedilemedi"}};
    }
  }
  // The folder's order is the time a slide was kept: a linked slide carries its blob's time.
  ::utimensat(AT_FDCWD, temporary.c_str(), nullptr, 0);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    fs::remove(temporary, error);
    return {{"ok", false}, {"error", "Gösteri slaytı kaydedilemedi"}};
  }
  // A size that cannot be read is reported as 0; the slide still counts as kept.
  const auto bytes = fs::file_size(target, error);
  return {{"ok", true}, {"file", target.string()}, {"bytes", error ? 0 : bytes}, {"linked", linked}};
}

int trimScreenFolder(const fs::path& folder, std::uintmax_t capBytes, std::string_view spare) {
  struct Slide {
    fs::path path;
    std::uintmax_t bytes;
    struct timespec kept;
  };
  std::vector<Slide> slides;
  std::uintmax_t total = 0;
  std::error_code error;
  const std::string spareName = spare.empty() ? std::string() : std::string(spare) + ".jpg";
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".jpg") != 0) continue;
    if (!isScreenSlideId(std::string_view(name).substr(0, name.size() - 4))) continue;
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // The spare slide counts towards the total but is no candidate, so the folder can stay above
    // the cap.
    total += static_cast<std::uintmax_t>(info.st_size);
    if (name == spareName) continue;
    slides.push_back({entry.path(), static_cast<std::uintmax_t>(info.st_size), info.st_mtim});
  }
  std::sort(slides.begin(), slides.end(), [](const Slide& a, const Slide& b) {
    return a.kept.tv_sec != b.kept.tv_sec ? a.kept.tv_sec < b.kept.tv_sec : a.kept.tv_nsec < b.kept.tv_nsec;
  });
  int removed = 0;
  for (const Slide& slide : slides) {
    // With 400, 300 and 500 bytes, oldest first, and a cap of 1000, the total falls from 1200 to
    // 800 and one slide goes.
    if (total <= capBytes) break;
    // A slide that cannot be removed leaves the total unchanged, so the next oldest is tried.
    if (fs::remove(slide.path, error)) {
      total -= slide.bytes;
      ++removed;
    }
  }
  return removed;
}

bool dropScreenSlide(const fs::path& folder, std::string_view id) {
  std::error_code error;
  return fs::remove(screenSlidePath(folder, id), error);
}

}  // namespace qv::screen
