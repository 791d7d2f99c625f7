#include "print/print_request.h"

#include "common/base64.h"
#include "common/json_access.h"

namespace qv::print {

std::optional<PrintRequest> readPrintRequest(const nlohmann::json& request) {
  const auto imageB64 = common::textMember(request, "imageB64");
  if (!imageB64) return std::nullopt;
  auto bytes = common::decodeBase64Strict(*imageB64);
  if (!bytes) return std::nullopt;
  PrintRequest parsed;
  parsed.imageBytes = std::move(*bytes);
  parsed.printerName = common::textMember(request, "printerName").value_or("");
  parsed.silent = common::booleanMember(request, "silent").value_or(false);
  return parsed;
}

}  // namespace qv::print
