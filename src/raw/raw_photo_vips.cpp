/*
 * Turns a RAW file into a JPEG in memory and runs the ordinary photo functions on it.
 * rawAsPhotoFile reads the RAW, takes its embedded preview or encodes the developed pixels, and
 * writes the result to a memfd owned by a PhotoInMemory. prepareRawPhoto and rawPhotoThumbnail
 * pass that object's path on, then put the RAW's path back into the error text. The object must
 * live until the photo function returns, because its destructor closes the memfd.
 */
#include "raw/raw_photo_vips.h"

#include "prepare/photo_rules.h"
#include "raw/raw_files.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cerrno>
#include <utility>

namespace qv::raw {

// The path names the descriptor by number, so it stays right after a move; the source gets -1 and
// its destructor then closes nothing.
PhotoInMemory::PhotoInMemory(PhotoInMemory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

PhotoInMemory& PhotoInMemory::operator=(PhotoInMemory&& other) noexcept {
  // Without this test a self-assignment would close the descriptor and keep its dead number.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

PhotoInMemory::~PhotoInMemory() {
  if (fd_ >= 0) close(fd_);
}

std::optional<PhotoInMemory> PhotoInMemory::holding(std::string_view bytes) {
  PhotoInMemory photo;
  photo.fd_ = memfd_create("quorvel-raw", MFD_CLOEXEC);
  if (photo.fd_ < 0) return std::nullopt;
  std::size_t written = 0;
  while (written < bytes.size()) {
    // A write may take only part of the bytes, so the loop goes on from `written`; on failure
    // `photo` closes the memfd as it leaves scope.
    const ssize_t n = write(photo.fd_, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    written += static_cast<std::size_t>(n);
  }
  // Descriptor 7 gives /proc/self/fd/7; opening that path reads from offset 0, although the writes
  // left this descriptor at the end.
  photo.path_ = "/proc/self/fd/" + std::to_string(photo.fd_);
  return photo;
}

namespace {

std::optional<std::string> developedJpeg(const RawPhoto& raw) {
  if (VIPS_INIT("quorvel-station") != 0) return std::nullopt;
  // vips uses the pixels where they lie, without a copy, so `raw.developedRgb` must stay unchanged
  // until the image is released.
  VipsImage* image = vips_image_new_from_memory(raw.developedRgb.data(), raw.developedRgb.size(), raw.developed.width,
                                                raw.developed.height, 3, VIPS_FORMAT_UCHAR);
  if (!image) return std::nullopt;
  void* buffer = nullptr;
  size_t length = 0;
  const int failed = vips_jpegsave_buffer(image, &buffer, &length, "Q", 95, "subsample_mode",
                                          VIPS_FOREIGN_SUBSAMPLE_OFF, "strip", TRUE, nullptr);
  g_object_unref(image);
  vips_error_clear();
  if (failed) return std::nullopt;
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
  // again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

RawFile rawAsPhotoFile(const std::string& path, int minPreviewEdge, RawPhoto& raw) {
  auto outcome = readRawPhoto(path, minPreviewEdge);
  if (const auto* refusal = std::get_if<prepare::Refusal>(&outcome)) return *refusal;
  if (std::holds_alternative<NotARaw>(outcome)) return NotARaw{};
  raw = std::move(std::get<RawPhoto>(outcome));
  std::optional<std::string> jpeg =
      raw.previewJpeg.empty() ? developedJpeg(raw) : jpegWithOrientation(raw.previewJpeg, raw.orientation);
  // The pixels are in the JPEG now.
  std::string().swap(raw.developedRgb);
  // Either the preview's segments could not be walked or the developed pixels could not be
  // encoded.
  if (!jpeg) return NotARaw{};
  auto held = PhotoInMemory::holding(*jpeg);
  if (!held) return prepare::Refusal::Unreadable;
  return std::move(*held);
}

nlohmann::json rawRefusalReply(const RawFile& failure, const std::string& path) {
  if (const auto* refusal = std::get_if<prepare::Refusal>(&failure)) return prepare::refusalReply(*refusal, path);
  return notRawReply(path);
}

nlohmann::json namingRaw(nlohmann::json reply, const PhotoInMemory& photo, const std::string& path) {
  if (auto error = reply.find("error"); error != reply.end() && error->is_string())
    *error = replaceAll(error->get<std::string>(), photo.path(), path);
  return reply;
}

nlohmann::json prepareRawPhoto(const std::filesystem::path& blobFolder, const prepare::PrepareRequest& request,
                               const prepare::PreviewStored& previewStored) {
  RawPhoto raw;
  auto file = rawAsPhotoFile(request.path, prepare::kPreviewEdge, raw);
  if (!std::holds_alternative<PhotoInMemory>(file)) return rawRefusalReply(file, request.path);
  const auto& photo = std::get<PhotoInMemory>(file);
  prepare::PrepareRequest inMemory = request;
  inMemory.path = photo.path();
  nlohmann::json reply = namingRaw(prepare::preparePhoto(blobFolder, inMemory, previewStored), photo, request.path);
  // The NotAnImage refusal is recognised by its text, built with an empty path, so this matches
  // only while that text does not name the path.
  if (reply.value("ok", false) != true) {
    // Made from the RAW's own bytes, a JPEG that does not decode means the RAW is not readable.
    if (reply.value("error", "") == prepare::refusalReply(prepare::Refusal::NotAnImage, "")["error"])
      return notRawReply(request.path);
    return reply;
  }
  // The reply so far describes the in-memory JPEG. A 6000 by 4000 RAW with orientation 6 is
  // reported as 4000 by 6000, however small its preview.
  reply["width"] = raw.photo.width;
  reply["height"] = raw.photo.height;
  reply["fileBytes"] = raw.fileBytes;
  return reply;
}

nlohmann::json rawPhotoThumbnail(const std::string& path) {
  RawPhoto raw;
  // The lower edge limit lets a preview too small for preparing serve here, which saves developing
  // the RAW.
  auto file = rawAsPhotoFile(path, prepare::kThumbEdge, raw);
  if (!std::holds_alternative<PhotoInMemory>(file)) return rawRefusalReply(file, path);
  const auto& photo = std::get<PhotoInMemory>(file);
  return namingRaw(prepare::photoThumbnail(photo.path()), photo, path);
}

}  // namespace qv::raw
