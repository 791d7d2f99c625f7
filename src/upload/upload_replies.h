#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace qv::upload {

// How one upload request ended, as the HTTP layer reports it. The status code and the response
// headers play no part in any reply.
struct TransferOutcome {
  std::optional<std::string> transportError;  // the failure's message, in the user's language
  std::optional<std::string> body;            // the response body; nothing when none was received
};

// The parsed answer when it is a JSON object whose `ok` is true (or the number 1).
std::optional<nlohmann::json> confirmedAnswer(const std::optional<std::string>& body);

struct PreviewUploadVerdict {
  nlohmann::json payload;
  bool deleteBlobs = false;  // only after a confirmed upload
};

// "uploadStage1": the reply for an ended upload whose request body had `bodyLength` bytes.
PreviewUploadVerdict previewUploadVerdict(const TransferOutcome& outcome, std::size_t bodyLength);

// "uploadOriginalHighRes": the reply for an ended upload whose request body had `bodyLength` bytes.
nlohmann::json originalUploadReply(const TransferOutcome& outcome, std::size_t bodyLength);

// Replies that come before any request is made.
nlohmann::json previewMissingParameterReply();
nlohmann::json previewMissingBlobReply();
nlohmann::json originalMissingParameterReply();
nlohmann::json originalNotFoundReply(const std::string& localPath);

}  // namespace qv::upload
