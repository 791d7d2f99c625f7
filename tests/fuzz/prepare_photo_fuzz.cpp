// What "preparePhoto", "photoThumbnail", "printPhotoFile" and "findFaces" read from outside before libvips sees a byte: the request
// object from the page, and the first and last bytes of the photo file that say its format and whether it is whole.
#include "faces/find_faces_request.h"
#include "prepare/photo_rules.h"
#include "prepare/prepare_request.h"
#include "print/print_request.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

using qv::prepare::PhotoFormat;

void checkRequest(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return;
  const auto check = qv::prepare::checkPrepareRequest(json);
  if (check.request) {
    const auto& path = check.request->path;
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) abort();
    if (check.request->qid.find('/') != std::string::npos) abort();
  } else if (!check.refusal.is_object() || check.refusal.value("ok", true)) {
    abort();
  }
  // "photoThumbnail" and "printPhotoFile" take the same path.
  const auto thumbnail = qv::prepare::checkPhotoPathRequest(json);
  if (check.request && (!thumbnail.path || *thumbnail.path != check.request->path)) abort();
  if (thumbnail.path) {
    if (thumbnail.path->empty() || thumbnail.path->front() != '/' || thumbnail.path->find('\0') != std::string::npos)
      abort();
  } else if (!thumbnail.refusal.is_object() || thumbnail.refusal.value("ok", true)) {
    abort();
  }
  // "findFaces" takes the same path, and fractions from 0 to 1 only.
  const auto faces = qv::faces::checkFindFacesRequest(json);
  if (faces.request) {
    if (!thumbnail.path || faces.request->path != *thumbnail.path) abort();
    for (const double v : {faces.request->query.minScore, faces.request->query.minSize})
      if (!(v >= 0.0 && v <= 1.0)) abort();
  } else if (!faces.refusal.is_object() || faces.refusal.value("ok", true)) {
    abort();
  }
  // A print's stored slide is read only from the blob folder, and only a slide's file there.
  const auto print = qv::print::readPrintFileRequest(json, "/data/Quorvel/queue_blobs");
  if (print) {
    if (!thumbnail.path || print->path != *thumbnail.path) abort();
    const std::filesystem::path slide = std::filesystem::path(print->slideFile).lexically_normal();
    if (!print->slideFile.empty() &&
        (slide.parent_path() != "/data/Quorvel/queue_blobs" || slide.filename().string().size() <= 10))
      abort();
  }
}

// The file's bytes as the rule reads them: every read must stay inside the file.
void checkFile(std::string_view bytes) {
  const auto format = qv::prepare::formatOfHead(bytes.substr(0, 16));
  const auto size = static_cast<std::int64_t>(bytes.size());
  const auto read = [&](std::int64_t offset, std::size_t length) {
    if (offset < 0 || offset > size) abort();
    return std::string(bytes.substr(static_cast<std::size_t>(offset), length));
  };
  const bool complete = qv::prepare::looksComplete(format, size, read);
  if (complete && (format == PhotoFormat::Unknown || size < 16)) abort();
}

// Sizes declared by a header: never enlarged, never empty, the long edge at most the target.
void checkSizes(const uint8_t* data, size_t size) {
  if (size < 9) return;
  const auto word = [&](size_t at) { return int((data[at] << 8 | data[at + 1]) & 0x7fff); };
  const int width = word(0), height = word(2), orientation = data[4] % 10;
  const auto upright = qv::prepare::uprightSize(width, height, orientation);
  for (const int edge : {qv::prepare::kSlideEdge, qv::prepare::kPreviewEdge}) {
    const auto fit = qv::prepare::fitLongEdge(upright.width, upright.height, edge);
    if (upright.width <= 0 || upright.height <= 0) continue;
    if (fit.width < 1 || fit.height < 1) abort();
    if (fit.width > upright.width || fit.height > upright.height) abort();
    if (std::max(fit.width, fit.height) > edge) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkRequest(bytes);
  checkFile(bytes);
  checkSizes(data, size);
  return 0;
}
