#include "prepare/prepare_request.h"

#include "common/json_access.h"
#include "hotfolder/queue_blob_store.h"

namespace qv::prepare {

PrepareCheck checkPrepareRequest(const nlohmann::json& request) {
  const nlohmann::json refusal = {{"ok", false}, {"error", "Eksik veri"}};
  if (!request.is_object()) return {std::nullopt, refusal};
  auto path = common::textMember(request, "path");
  auto qid = common::textMember(request, "qid");
  if (!path || !qid) return {std::nullopt, refusal};
  if (path->empty() || path->front() != '/' || path->find('\0') != std::string::npos) return {std::nullopt, refusal};
  if (!hotfolder::isSafeQid(*qid)) return {std::nullopt, refusal};
  bool previewFirst = false;
  if (const auto it = request.find("previewFirst"); it != request.end()) {
    if (!it->is_boolean()) return {std::nullopt, refusal};
    previewFirst = it->get<bool>();
  }
  return {PrepareRequest{std::move(*path), std::move(*qid), previewFirst}, nullptr};
}

}  // namespace qv::prepare
