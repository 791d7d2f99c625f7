/*
 * Validates what the page sends before any file work starts. Both checks share one path test and
 * return either the parsed values with a null refusal, or no values with the same refusal reply,
 * so callers test the optional and not the refusal.
 */
#include "prepare/prepare_request.h"

#include "common/json_access.h"
#include "hotfolder/queue_blob_store.h"

namespace qv::prepare {

namespace {

const nlohmann::json kMissingData = {{"ok", false}, {"error", "Eksik veri"}};

// An absolute path without NUL; nullopt for anything else.
std::optional<std::string> photoPathOf(const nlohmann::json& request) {
  if (!request.is_object()) return std::nullopt;
  auto path = common::textMember(request, "path");
  // The empty test must precede front(), which is undefined on an empty string. A NUL would end
  // the path early in C file calls.
  if (!path || path->empty() || path->front() != '/' || path->find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace

PhotoPathCheck checkPhotoPathRequest(const nlohmann::json& request) {
  auto path = photoPathOf(request);
  if (!path) return {std::nullopt, kMissingData};
  return {std::move(path), nullptr};
}

PrepareCheck checkPrepareRequest(const nlohmann::json& request) {
  const nlohmann::json& refusal = kMissingData;
  auto path = photoPathOf(request);
  if (!path) return {std::nullopt, refusal};
  auto qid = common::textMember(request, "qid");
  if (!qid) return {std::nullopt, refusal};
  if (!hotfolder::isSafeQid(*qid)) return {std::nullopt, refusal};
  bool previewFirst = false;
  if (const auto it = request.find("previewFirst"); it != request.end()) {
    // Leaving the member out means false, but a JSON null or a number is refused, not converted.
    if (!it->is_boolean()) return {std::nullopt, refusal};
    previewFirst = it->get<bool>();
  }
  return {PrepareRequest{std::move(*path), std::move(*qid), previewFirst}, nullptr};
}

}  // namespace qv::prepare
