#include "upload/upload_requests.h"

#include "upload/original_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace qv::upload {
namespace {

constexpr std::string_view kPreviewPart = "preview";
constexpr std::string_view kPreviewFileName = "prev.jpg";
constexpr std::string_view kSlidePart = "slide";
constexpr std::string_view kSlideFileName = "slide.jpg";
constexpr std::string_view kOriginalPart = "original";

// A regular file opened for reading, with the size it had when opened. The bytes are read straight
// into the body, so a photo is held in memory once, not once as a file and again in the body.
class SourceFile {
 public:
  static std::optional<SourceFile> open(const std::string& path) {
    // c_str() ends at the first NUL, so a path like "a.jpg", NUL, "x" would otherwise open
    // "a.jpg", a different file from the one named.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    // Only regular files: a folder cannot be read, and a device or pipe would never end.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      // No SourceFile owns the descriptor yet, so this path has to close it by hand.
      return std::nullopt;
    }
    // The size comes from the open descriptor, so it belongs to the file that will be read even if
    // the path is replaced meanwhile.
    return SourceFile(fd, static_cast<std::size_t>(info.st_size));
  }

  // The source is left with -1, so its destructor closes nothing and the descriptor is closed
  // once.
  SourceFile(SourceFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  SourceFile& operator=(SourceFile&&) = delete;
  ~SourceFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  std::size_t size() const { return size_; }

  // The open file, handed over (to be streamed).
  int release() { return std::exchange(fd_, -1); }

  // Appends every byte up to the end of the file (which may have grown or shrunk since it was opened).
  bool appendTo(MultipartBody& body) {
    // The size at opening is only a first estimate: this loop reads up to that many bytes straight
    // into the body, and the one below picks up what was added since.
    std::size_t remaining = size_;
    while (remaining > 0) {
      const std::size_t before = body.size();
      const auto space = body.appendUninitialised(remaining);
      const ssize_t got = ::read(fd_, space.data(), space.size());
      // Cuts off the part of the space that read() did not fill. With 100000 bytes wanted and
      // 65536 read, the body keeps 65536 and the next round asks for 34464. An error or the end of
      // the file keeps none of it.
      body.truncate(before + (got > 0 ? static_cast<std::size_t>(got) : 0));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      // The file is shorter than when it was opened; what was read counts as the whole file.
      if (got == 0) return true;
      remaining -= static_cast<std::size_t>(got);
    }
    // Extra bytes go through a small buffer because their number is unknown. An unchanged file
    // gets its end-of-file answer here without the body growing past its reservation.
    char extra[16 * 1024];
    for (;;) {
      const ssize_t got = ::read(fd_, extra, sizeof extra);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) return true;
      const auto space = body.appendUninitialised(static_cast<std::size_t>(got));
      std::copy(extra, extra + got, space.data());
    }
  }

 private:
  SourceFile(int fd, std::size_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::size_t size_;
};

// On false the part is left open and incomplete, so the caller must discard the body.
bool appendFilePart(MultipartBody& body, std::string_view name, std::string_view fileName, std::string_view contentType,
                    SourceFile& file) {
  body.beginFilePart(name, fileName, contentType);
  if (!file.appendTo(body)) return false;
  body.endFilePart();
  return true;
}

}  // namespace

std::optional<PreparedUpload> preparePreviewUpload(const PreviewUploadParameters& p) {
  auto preview = SourceFile::open(p.previewFile);
  if (!preview) return std::nullopt;
  auto slide = SourceFile::open(p.slideFile);
  if (!slide) return std::nullopt;
  auto url = uploadUrl(p.apiUrl, "upload_photo");
  if (!url) return std::nullopt;

  const std::pair<std::string_view, std::string_view> fields[] = {
      {"event_slug", p.eventSlug}, {"source_type", "photographer"},     {"preview_only", "1"},
      {"machine_id", p.machineId}, {"local_filename", p.localFilename}, {"faces_json", p.facesJson}};
  MultipartBody body;
  std::size_t total = kClosingDelimiterSize +
                      filePartSize(kPreviewPart.size(), kPreviewFileName.size(), preview->size()) +
                      filePartSize(kSlidePart.size(), kSlideFileName.size(), slide->size());
  for (const auto& [name, value] : fields) total += fieldPartSize(name.size(), value.size());
  body.reserve(total);
  for (const auto& [name, value] : fields) body.appendField(name, value);
  if (!appendFilePart(body, kPreviewPart, kPreviewFileName, kJpegContentType, *preview)) return std::nullopt;
  if (!appendFilePart(body, kSlidePart, kSlideFileName, kJpegContentType, *slide)) return std::nullopt;
  body.appendClosingDelimiter();
  return PreparedUpload{std::move(*url), std::move(body), nullptr};
}

std::optional<PreparedUpload> prepareOriginalUpload(const OriginalUploadParameters& p) {
  auto original = SourceFile::open(p.localPath);
  if (!original) return std::nullopt;
  auto url = uploadUrl(p.apiUrl, "upload_highres_original");
  if (!url) return std::nullopt;

  const OriginalKind kind = originalKindForPath(p.localPath);
  const std::string photoId = std::to_string(p.photoId);
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"event_slug", p.eventSlug}, {"photo_id", photoId}, {"machine_id", p.machineId}};
  // An original may be tens of megabytes (a RAW): only the fields and the part's header are held in
  // memory; the file follows from disk, then the part's end and the closing delimiter.
  MultipartBody body;
  for (const auto& [name, value] : fields) body.appendField(name, value);
  body.beginFilePart(kOriginalPart, kind.fileName, kind.contentType);
  MultipartBody tail(body.boundary());
  tail.endFilePart();
  tail.appendClosingDelimiter();
  const std::uint64_t size = original->size();
  auto file = std::make_shared<const StreamedFile>(original->release(), size, std::string(tail.bytes()));
  return PreparedUpload{std::move(*url), std::move(body), std::move(file)};
}

}  // namespace qv::upload
