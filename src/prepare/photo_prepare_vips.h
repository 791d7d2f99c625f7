#pragma once

#include "prepare/photo_rules.h"
#include "prepare/prepare_outcome.h"
#include "prepare/prepare_request.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qv::prepare {

// The two JPEG images made from one photo, upright, in sRGB, without the photo's metadata.
struct PreparedPhoto {
  std::string slideJpeg;
  std::string previewJpeg;
  std::string thumbJpeg;  // long edge kThumbEdge, for the queue's row
  Size photo;    // the photo upright
  Size slide;
  Size preview;
  std::int64_t fileBytes = 0;  // the size of the photo's file when it was read
};

// Decodes the photo at `path` once (shrunk while loading where the format allows) and makes the
// slide and the preview from it. A folder, a FIFO or a link to one is refused without being
// opened for reading, a file still being written is reported as such, a photo declaring more
// than kMaxPixels is refused before its pixels are decoded. At most two photos are decoded at
// once across the process: a third caller waits for its turn. Blocks: call it off the main thread.
// `previewMade`, when given, is called once the preview's JPEG is made and the file was read
// whole, before the slide's JPEG and the thumbnail are made (`slideJpeg`, `thumbJpeg` still empty).
using PreviewMade = std::function<void(const PreparedPhoto&)>;
std::variant<PreparedPhoto, Refusal> preparePhotoFile(const std::string& path, const PreviewMade& previewMade = {});

// preparePhotoFile, then the two images stored as the queue item's blob files (the blob store's
// names and atomic writes). Answers the blob store's reply plus `fileBytes`, the three sizes
// (`width`/`height` of the photo, `slideWidth`/`slideHeight`, `previewWidth`/`previewHeight`) and
// `thumbB64` (the row's small JPEG, base64; not stored),
// or the refusal's reply with nothing written; a failed write answers the blob store's failure.
// With `request.previewFirst`, the preview file is stored as soon as it is made and `previewStored`
// gets {qid, previewFile, previewWidth, previewHeight} before the slide is made; when the photo is
// then refused or the slide cannot be stored, the preview file is removed again.
using PreviewStored = std::function<void(const nlohmann::json& event)>;
nlohmann::json preparePhoto(const std::filesystem::path& blobFolder, const PrepareRequest& request,
                            const PreviewStored& previewStored = {});

// A queue row's small JPEG made straight from an image file, its stored preview or the photo itself
// (long edge at most kThumbEdge, shrunk while loading, upright, sRGB, no metadata). The file is
// checked and refused exactly as preparePhotoFile does; it counts as one of the two decodes at a
// time. Blocks: call it off the main thread.
struct PhotoJpeg {
  std::string jpeg;
  Size size;
};
using Thumbnail = PhotoJpeg;
std::variant<Thumbnail, Refusal> photoThumbnailFile(const std::string& path);

// photoThumbnailFile as the reply of "photoThumbnail": {ok: true, thumbB64, width, height} (the
// thumbnail's size), or the refusal's reply.
nlohmann::json photoThumbnail(const std::string& path);

// A photo's slide made again from its file for printing, once its stored slide is gone (the
// blob files leave with the upload): the very image preparing stores as the slide (same decode,
// size, colours and JPEG quality). Checked and refused as preparePhotoFile does; one of the two
// decodes at a time. Blocks: call it off the main thread.
std::variant<PhotoJpeg, Refusal> printSlideFile(const std::string& path);

// The image a print of the photo at `path` gets: with `original`, the photo file's own bytes
// (checked and refused as preparing checks it, not decoded); otherwise the stored slide at
// `slideFile` while that file is there, else the slide made again (printSlideFile). Blocks: call it
// off the main thread.
std::variant<std::string, Refusal> printImageFile(const std::string& path, bool original,
                                                  const std::string& slideFile);

// A photo's pixels: 8-bit sRGB, rows of `width` * 3 bytes without padding.
struct RgbPixels {
  int width = 0;
  int height = 0;
  std::string rgb;
};

// The pixels of the image file at `path` (the formats and checks of preparePhotoFile) fitted into
// `edge` x `edge` px, never enlarged: shrunk while loading, upright, in sRGB (as preparing converts
// it), a grey image as three equal bands, transparent parts white. One of the two decodes at a
// time. Blocks: call it off the main thread.
std::variant<RgbPixels, Refusal> photoPixelsFile(const std::string& path, int edge);

// The HEIF photo (an iPhone's HEIC) held in `bytes`, decoded whole for printing: upright, converted
// to sRGB from its own profile (a broken one counts as sRGB), transparent parts white. nullopt
// when `bytes` is no HEIF, declares more than kMaxPixels (checked before its pixels are decoded)
// or does not decode. Blocks for as long as the decode takes.
std::optional<RgbPixels> decodeHeifPhoto(std::string_view bytes);

}  // namespace qv::prepare
