/*
 * Turns the JSON of the two print messages into typed requests. Both readers share printOptions
 * for the printer, job name and layout. What names the picture is strict: unusable image data,
 * path, source or slide file refuses the whole request with nullopt. An option that cannot be used
 * only falls back, so a bad job name or logo does not stop a print.
 */
#include "print/print_request.h"

#include "common/base64.h"
#include "common/json_access.h"
#include "hotfolder/queue_blob_store.h"
#include "prepare/prepare_request.h"

namespace qv::print {
namespace {

// The bytes are compared as unsigned char. As signed values the bytes of non-ASCII UTF-8 letters
// would be negative, fall below 0x20 and be refused as control characters.
bool usableJobName(const std::string& name) {
  if (name.empty() || name.size() > kMaxJobNameBytes) return false;
  for (const unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string captionText(const nlohmann::json& request, const char* key) {
  std::string text = common::textMember(request, key).value_or("");
  if (text.size() > kMaxJobNameBytes) {
    // Cut at a character boundary: continuation bytes of UTF-8 are 10xxxxxx.
    std::size_t end = kMaxJobNameBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // With a two-byte character in bytes 199 and 200, byte 200 is a continuation byte, so end
    // steps back to 199 and the whole character is dropped.
    text.resize(end);
  }
  // One byte replaces one byte, so the length limit applied above still holds.
  for (char& c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = ' ';
  }
  return text;
}

// Everything of a print request but its image.
PrintRequest printOptions(const nlohmann::json& request) {
  PrintRequest parsed;
  parsed.printerName = common::textMember(request, "printerName").value_or("");
  parsed.silent = common::booleanMember(request, "silent").value_or(false);
  if (const auto name = common::textMember(request, "jobName"); name && usableJobName(*name)) parsed.jobName = *name;
  if (common::textMember(request, "layout").value_or("") == "framed") {
    FramedLayout framed{captionText(request, "captionTitle"), captionText(request, "captionDate"), ""};
    if (const auto logo = common::textMember(request, "logoB64")) {
      // A logo that does not decode leaves logoBytes empty, and the framed layout is kept without
      // it.
      if (auto logoBytes = common::decodeBase64Strict(*logo)) framed.logoBytes = std::move(*logoBytes);
    }
    parsed.framed = std::move(framed);
  }
  return parsed;
}

// A slide's file of the blob store: `qid` + "_slide.jpg", directly inside `blobFolder`.
bool isStoredSlide(const std::string& path, const std::filesystem::path& blobFolder) {
  const std::filesystem::path file(path);
  const std::string name = file.filename().string();
  const std::string suffix = "_slide.jpg";
  // The folder is compared as written, without resolving links or dots, so the path must spell
  // blobFolder in the same way. A name no longer than the suffix is refused because no queue id
  // would be left before it.
  if (file.parent_path() != blobFolder || name.size() <= suffix.size() ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  return hotfolder::isSafeQid(name.substr(0, name.size() - suffix.size()));
}

}  // namespace

std::optional<PrintRequest> readPrintRequest(const nlohmann::json& request) {
  const auto imageB64 = common::textMember(request, "imageB64");
  if (!imageB64) return std::nullopt;
  auto bytes = common::decodeBase64Strict(*imageB64);
  if (!bytes) return std::nullopt;
  PrintRequest parsed = printOptions(request);
  parsed.imageBytes = std::move(*bytes);
  return parsed;
}

std::optional<PrintFileRequest> readPrintFileRequest(const nlohmann::json& request,
                                                     const std::filesystem::path& blobFolder) {
  auto path = prepare::checkPhotoPathRequest(request).path;
  if (!path) return std::nullopt;
  PrintFileRequest parsed;
  parsed.path = std::move(*path);
  if (request.contains("source")) {
    const auto source = common::textMember(request, "source");
    // An empty optional differs from both words, so a source that cannot be read as text is
    // refused here too.
    if (source != "slide" && source != "original") return std::nullopt;
    parsed.original = source == "original";
  }
  if (request.contains("slideFile")) {
    auto slide = common::textMember(request, "slideFile");
    if (!slide || (!slide->empty() && !isStoredSlide(*slide, blobFolder))) return std::nullopt;
    parsed.slideFile = std::move(*slide);
  }
  parsed.print = printOptions(request);
  return parsed;
}

}  // namespace qv::print
