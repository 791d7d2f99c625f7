#include "hotfolder/queue_blob_store.h"

#include "common/atomic_file.h"
#include "common/base64.h"

#include <cstdint>

namespace qv::hotfolder {

bool isSafeQid(std::string_view qid) {
  if (qid.empty() || qid == "." || qid == "..") return false;
  return qid.find('/') == std::string_view::npos && qid.find('\0') == std::string_view::npos;
}

std::string previewBlobName(std::string_view qid) { return std::string(qid) + "_prev.jpg"; }

std::string slideBlobName(std::string_view qid) { return std::string(qid) + "_slide.jpg"; }

nlohmann::json storeQueueBlobs(const std::filesystem::path& blobFolder, std::string_view qid,
                               std::string_view previewB64, std::string_view slideB64) {
  const std::string previewFile = (blobFolder / previewBlobName(qid)).string();
  const std::string slideFile = (blobFolder / slideBlobName(qid)).string();

  const auto preview = common::decodeBase64Strict(previewB64);
  if (!preview) return {{"ok", false}, {"error", "Base64 çözülemedi"}};
  const auto slide = common::decodeBase64Strict(slideB64);
  if (!slide) return {{"ok", false}, {"error", "Base64 çözülemedi"}};

  // A failed write leaves the old file (or none) in place; the upload finds out when it reads.
  common::writeFileAtomically(previewFile, *preview);
  common::writeFileAtomically(slideFile, *slide);

  const auto previewBytes = static_cast<std::int64_t>(preview->size());
  const auto slideBytes = static_cast<std::int64_t>(slide->size());
  return {{"ok", true},
          {"previewFile", previewFile},
          {"slideFile", slideFile},
          {"previewBytes", previewBytes},
          {"slideBytes", slideBytes},
          {"totalPayloadBytes", previewBytes + slideBytes}};
}

}  // namespace qv::hotfolder
