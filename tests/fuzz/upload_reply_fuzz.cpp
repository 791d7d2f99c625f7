// A web service's reply body: what the page is told for either upload, and that what it is told
// can always cross the bridge.
#include "common/json_access.h"
#include "upload/upload_replies.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const qv::upload::TransferOutcome outcome{std::nullopt, body};
  const auto confirmed = qv::upload::confirmedAnswer(outcome.body);
  const auto preview = qv::upload::previewUploadVerdict(outcome, 1234);
  const auto original = qv::upload::originalUploadReply(outcome, 1234);
  if (preview.deleteBlobs != confirmed.has_value()) abort();
  for (const auto* payload : {&preview.payload, &original}) {
    if (!payload->is_object() || !qv::common::toCompactJson(*payload)) abort();
  }
  return 0;
}
