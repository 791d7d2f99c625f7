#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qv::service {

// Writes `bytes` to `path` through a temporary file in the same folder and a rename, so a reader sees
// the whole old file or the whole new one. Throws std::system_error.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// An open file that receives a part's bytes as they arrive, so a large upload never sits in memory.
class FileSink {
 public:
  explicit FileSink(const std::filesystem::path& path);  // creates a new file; throws std::system_error
  ~FileSink();
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  bool write(const char* data, std::size_t length);
  bool close();
  std::uint64_t size() const { return size_; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// One request's scratch folder inside the data folder's ".incoming". Everything a request writes lands
// here first and moves into place by rename; what is left is removed with the folder.
class StagingDir {
 public:
  explicit StagingDir(const std::filesystem::path& incoming);
  ~StagingDir();
  StagingDir(const StagingDir&) = delete;
  StagingDir& operator=(const StagingDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The folder itself was renamed into place; nothing is left to remove.
  void release() { released_ = true; }

 private:
  std::filesystem::path path_;
  bool released_ = false;
};

// Which photo a preview upload is about: the station that sent it, the event and the photo's file name
// on that station. The same three name the same photo, however often it is sent.
struct PhotoKey {
  std::string machineId;
  std::string eventSlug;
  std::string localFilename;
  auto operator<=>(const PhotoKey&) const = default;
};

struct CommittedPhoto {
  std::int64_t id = 0;
  bool replaced = false;  // an earlier photo with the same key got the new images
};

// The data folder: DATA/<event slug>/<photo id>/ with the files of one photo. Photo ids are unique
// over the whole folder and continue after the highest id on disk when the service starts again.
// A photo sent again (same PhotoKey) keeps its id: its images and fields are replaced, its original
// stays until a new one comes.
class UploadStore {
 public:
  explicit UploadStore(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  std::int64_t highestId();

  StagingDir newStaging() const;

  // A photo not seen before gets a new id and its staged folder is renamed to DATA/<slug>/<id>; a photo
  // already stored under `key` keeps its id and each staged file replaces its namesake there in one
  // step (thumbnails not staged are removed). `finish` runs first with the id, to write the files that name it. The slug must have been
  // checked and equal key.eventSlug.
  CommittedPhoto commitPhoto(const PhotoKey& key, StagingDir& staging,
                             const std::function<void(std::int64_t id)>& finish);

  // Moves the thumbnails made in `staging` into the photo's folder, unless its images are no longer those
  // of `version` (the photo was sent again meanwhile). Throws std::system_error.
  bool commitThumbnails(const std::string& slug, std::int64_t id, const std::string& version,
                        const StagingDir& staging);

  bool photoExists(const std::string& slug, std::int64_t id) const;
  std::filesystem::path photoDir(const std::string& slug, std::int64_t id) const;

  // Moves a staged original into the photo's folder as "original.<extension>", replacing an earlier one
  // (also one with another extension), and writes "original_fields.json". False when the photo is unknown.
  bool commitOriginal(const std::string& slug, std::int64_t id, const std::filesystem::path& stagedFile,
                      const std::string& extension, std::string_view fieldsJson);

 private:
  std::filesystem::path root_;
  std::filesystem::path incoming_;
  std::mutex lock_;
  std::int64_t lastId_ = 0;
  std::map<PhotoKey, std::int64_t> idByKey_;
};

}  // namespace qv::service
