#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace qv::print {

inline constexpr const char* kPrintImageError = "Baskı görseli oluşturulamadı";

struct PrintRequest {
  std::string imageBytes;   // the decoded `imageB64`; whether it is an image is decided by the loader
  std::string printerName;  // "" keeps the printer of the print settings
  bool silent = false;      // true: no print dialog
};

// The parameters of "printPhoto", typed strictly. nullopt when `imageB64` is missing, not a text
// or not strict base64; a `printerName` or `silent` of another type takes its default.
std::optional<PrintRequest> readPrintRequest(const nlohmann::json& request);

}  // namespace qv::print
