#pragma once

#include "prepare/photo_prepare_vips.h"
#include "prepare/prepare_request.h"
#include "raw/raw_reader_libraw.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <variant>

namespace qv::raw {

// A JPEG made from a RAW, held in memory (a memfd) under a path the photo readers open like any
// file: /proc/self/fd/<n>, valid while this object lives.
class PhotoInMemory {
 public:
  PhotoInMemory() = default;
  PhotoInMemory(PhotoInMemory&& other) noexcept;
  PhotoInMemory& operator=(PhotoInMemory&& other) noexcept;
  ~PhotoInMemory();
  static std::optional<PhotoInMemory> holding(std::string_view bytes);
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// The RAW at `path` as a JPEG the photo readers take: its embedded preview turned upright by the
// RAW's orientation (through the JPEG's own orientation tag, which the readers apply) when its long
// edge is at least `minPreviewEdge`, otherwise the RAW developed (readRawPhoto) and encoded at
// quality 95 without chroma subsampling. `raw` gets what was read.
using RawFile = std::variant<PhotoInMemory, prepare::Refusal, NotARaw>;
RawFile rawAsPhotoFile(const std::string& path, int minPreviewEdge, RawPhoto& raw);

// The reply for a RAW that was not turned into a photo file: the refusal's reply, or
// "RAW dosyası okunamadı: <path>".
nlohmann::json rawRefusalReply(const RawFile& failure, const std::string& path);

// A reply made for the in-memory photo, told of the RAW: texts naming the in-memory path name
// `path` instead.
nlohmann::json namingRaw(nlohmann::json reply, const PhotoInMemory& photo, const std::string& path);

// "preparePhoto" for a RAW: preparePhoto on rawAsPhotoFile (the preview used from the preview's
// long edge, 1600 px), with the same reply, except that `width`/`height` are the RAW's own size
// upright and `fileBytes` the RAW file's size. A file that changed while it was read answers as
// still being written; a file libraw cannot read answers notRawReply.
nlohmann::json prepareRawPhoto(const std::filesystem::path& blobFolder, const prepare::PrepareRequest& request,
                               const prepare::PreviewStored& previewStored = {});

// "photoThumbnail" for a RAW: photoThumbnail of its embedded preview when it has a JPEG one of at
// least 160 px, else of the RAW developed.
nlohmann::json rawPhotoThumbnail(const std::string& path);

}  // namespace qv::raw
