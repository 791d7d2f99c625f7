#include "upload_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "event_index.h"
#include "thumbnails.h"

namespace qv::service {
namespace fs = std::filesystem;
namespace {

std::system_error lastError(const std::string& what) { return {errno, std::generic_category(), what}; }

bool writeAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t written = ::write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

std::optional<std::int64_t> photoIdFromName(const std::string& name) {
  if (name.empty() || name.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
  if (error != std::errc() || end != name.data() + name.size() || name.front() == '+' || value <= 0) {
    return std::nullopt;
  }
  return value;
}

bool isHidden(const fs::path& path) { return path.filename().string().starts_with('.'); }

// The key of a stored photo, from the fields its upload sent; none when "fields.json" is missing or
// does not hold them (a folder copied in by hand).
std::optional<PhotoKey> storedKey(const fs::path& photoDir, const std::string& slug) {
  std::ifstream in(photoDir / "fields.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  auto stored = nlohmann::json::parse(text.str(), nullptr, false);
  if (!stored.is_object() || !stored.contains("fields") || !stored["fields"].is_object()) return std::nullopt;
  const auto& fields = stored["fields"];
  const auto machine = fields.find("machine_id");
  const auto filename = fields.find("local_filename");
  if (machine == fields.end() || filename == fields.end() || !machine->is_string() || !filename->is_string()) {
    return std::nullopt;
  }
  return PhotoKey{machine->get<std::string>(), slug, filename->get<std::string>()};
}

}  // namespace

void writeFileAtomically(const fs::path& path, std::string_view bytes) {
  std::string pattern = path.string() + ".tmp-XXXXXX";
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) throw lastError("cannot create a file beside " + path.string());
  bool ok = writeAll(fd, bytes.data(), bytes.size());
  int savedErrno = errno;
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(pattern.c_str(), path.c_str()) == 0) return;
  if (ok) savedErrno = errno;
  ::unlink(pattern.c_str());
  errno = savedErrno;
  throw lastError("cannot write " + path.string());
}

FileSink::FileSink(const fs::path& path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd_ < 0) throw lastError("cannot create " + path.string());
}

FileSink::~FileSink() { close(); }

bool FileSink::write(const char* data, std::size_t length) {
  if (fd_ < 0 || !writeAll(fd_, data, length)) return false;
  size_ += length;
  return true;
}

bool FileSink::close() {
  if (fd_ < 0) return true;
  int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0;
}

StagingDir::StagingDir(const fs::path& incoming) {
  std::string pattern = (incoming / "req-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw lastError("cannot create a folder in " + incoming.string());
  path_ = pattern;
}

StagingDir::~StagingDir() {
  if (released_) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

UploadStore::UploadStore(fs::path root) : root_(std::move(root)), incoming_(root_ / ".incoming") {
  fs::create_directories(root_);
  // Left over from requests of an earlier run that never finished; one service owns a data folder.
  fs::remove_all(incoming_);
  fs::create_directory(incoming_);
  for (const auto& event : fs::directory_iterator(root_)) {
    if (isHidden(event.path()) || !event.is_directory()) continue;
    const std::string slug = event.path().filename().string();
    for (const auto& photo : fs::directory_iterator(event.path())) {
      auto id = photoIdFromName(photo.path().filename().string());
      if (!id || !photo.is_directory()) continue;
      if (*id > lastId_) lastId_ = *id;
      // Should an older data folder hold the same photo twice, the newest one is the photo.
      if (auto key = storedKey(photo.path(), slug)) {
        auto& known = idByKey_[*key];
        if (*id > known) known = *id;
      }
    }
  }
}

std::int64_t UploadStore::highestId() {
  std::lock_guard<std::mutex> guard(lock_);
  return lastId_;
}

StagingDir UploadStore::newStaging() const { return StagingDir(incoming_); }

fs::path UploadStore::photoDir(const std::string& slug, std::int64_t id) const {
  return root_ / slug / std::to_string(id);
}

bool UploadStore::photoExists(const std::string& slug, std::int64_t id) const {
  std::error_code ignored;
  return fs::is_directory(photoDir(slug, id), ignored);
}

CommittedPhoto UploadStore::commitPhoto(const PhotoKey& key, StagingDir& staging,
                                       const std::function<void(std::int64_t id)>& finish) {
  std::lock_guard<std::mutex> guard(lock_);
  auto known = idByKey_.find(key);
  if (known != idByKey_.end() && photoExists(key.eventSlug, known->second)) {
    const std::int64_t id = known->second;
    finish(id);
    // Each file replaces its namesake in one step; the images first, the fields that describe them last.
    // The original, not part of this upload, stays.
    const fs::path target = photoDir(key.eventSlug, id);
    for (const char* name : {"preview.jpg", "slide.jpg", "fields.json"}) {
      const fs::path staged = staging.path() / name;
      if (::rename(staged.c_str(), (target / name).c_str()) != 0) {
        throw lastError("cannot replace " + (target / name).string());
      }
    }
    // The thumbnails of the new preview replace the old ones; old ones without a new one go (they are
    // made again from the new preview when asked for).
    for (const ThumbnailSize& size : kThumbnailSizes) {
      const std::string name = thumbnailFileName(size);
      const fs::path staged = staging.path() / name;
      if (::rename(staged.c_str(), (target / name).c_str()) != 0) {
        std::error_code ignored;
        fs::remove(target / name, ignored);
      }
    }
    return {id, true};
  }
  fs::create_directories(root_ / key.eventSlug);
  for (;;) {
    std::int64_t id = ++lastId_;
    finish(id);
    fs::path target = photoDir(key.eventSlug, id);
    if (::rename(staging.path().c_str(), target.c_str()) == 0) {
      staging.release();
      idByKey_[key] = id;
      return {id, false};
    }
    // A folder with this id appeared after the start (copied in by hand): take the next id.
    if (errno != EEXIST && errno != ENOTEMPTY) throw lastError("cannot move the photo to " + target.string());
  }
}

bool UploadStore::commitThumbnails(const std::string& slug, std::int64_t id, const std::string& version,
                                   const StagingDir& staging) {
  std::lock_guard<std::mutex> guard(lock_);
  const fs::path target = photoDir(slug, id);
  // The photo was sent again while they were made: they show its earlier preview.
  if (imageVersion(target) != version) return false;
  for (const ThumbnailSize& size : kThumbnailSizes) {
    const std::string name = thumbnailFileName(size);
    if (::rename((staging.path() / name).c_str(), (target / name).c_str()) != 0) {
      throw lastError("cannot move " + name + " to " + target.string());
    }
  }
  return true;
}

bool UploadStore::commitOriginal(const std::string& slug, std::int64_t id, const fs::path& stagedFile,
                                 const std::string& extension, std::string_view fieldsJson) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!photoExists(slug, id)) return false;
  fs::path dir = photoDir(slug, id);
  std::string name = "original." + extension;
  fs::rename(stagedFile, dir / name);
  writeFileAtomically(dir / "original_fields.json", fieldsJson);
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string other = entry.path().filename().string();
    if (other.starts_with("original.") && other != name) {
      std::error_code ignored;
      fs::remove(entry.path(), ignored);
    }
  }
  return true;
}

}  // namespace qv::service
