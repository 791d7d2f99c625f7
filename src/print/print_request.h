#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace qv::print {

inline constexpr const char* kPrintImageError = "Baskı görseli oluşturulamadı";
inline constexpr const char* kDefaultJobName = "Quorvel fotoğraf";
inline constexpr std::size_t kMaxJobNameBytes = 200;

// The framed layout's words and logo (see framed_page.h).
struct FramedLayout {
  std::string title;      // the event's name
  std::string date;       // the event's date, as the page wrote it
  std::string logoBytes;  // "" without a logo; whether it is an image is decided by the loader
};

struct PrintRequest {
  std::string imageBytes;   // the decoded `imageB64`; whether it is an image is decided by the loader
  std::string printerName;  // "" keeps the printer of the print settings
  bool silent = false;      // true: no print dialog
  std::string jobName = kDefaultJobName;  // the job's name at the print system
  std::optional<FramedLayout> framed;     // nullopt: the photo fitted and centred on the page
};

// The parameters of "printPhoto", typed strictly. nullopt when `imageB64` is missing, not a text
// or not strict base64; a `printerName` or `silent` of another type takes its default, and so
// does a `jobName` that is not a text of 1 to 200 bytes without control characters. `layout`
// "framed" asks for the framed layout with `captionTitle` and `captionDate` (texts, at most 200
// bytes each; control characters become spaces) and `logoB64` (strict base64; otherwise no logo).
std::optional<PrintRequest> readPrintRequest(const nlohmann::json& request);

// What "printPhotoFile" is asked: the station reads or makes the image itself from the photo's
// file, so that its bytes never travel through the page.
struct PrintFileRequest {
  std::string path;       // the photo, absolute
  bool original = false;  // `source` "original": the photo's own bytes; "slide" (or absent): its slide
  std::string slideFile;  // the queue item's stored slide, used while it is there; "" for none
  PrintRequest print;     // everything else, as "printPhoto" reads it; `imageBytes` still empty
};

// nullopt when `path` is missing, not a text, empty, not absolute or holds a NUL; `source` is there
// and is not "slide" or "original"; or `slideFile` is there and is neither "" nor a slide's name of
// the blob store (a safe queue id + "_slide.jpg") directly inside `blobFolder`. The rest as
// readPrintRequest reads it (no `imageB64`).
std::optional<PrintFileRequest> readPrintFileRequest(const nlohmann::json& request,
                                                     const std::filesystem::path& blobFolder);

}  // namespace qv::print
