/*
 * Decides what the page is told when an upload ends or cannot start. An outcome is judged in a
 * fixed order: a transport error first, then the service's answer, which counts as success when
 * confirmedAnswer() accepts it. A confirmed answer is passed on with the byte count added; other
 * outcomes become an object with `ok` false and an error text.
 */
#include "upload/upload_replies.h"

#include "common/json_access.h"

#include <glib.h>

namespace qv::upload {
namespace {

using nlohmann::json;

// The strings "true" and "1", null and numbers such as 2 do not confirm.
bool isConfirmation(const json& ok) {
  if (ok.is_boolean()) return ok.get<bool>();
  // A number 1 confirms too, whether the service writes it as 1 or 1.0.
  if (ok.is_number_integer() || ok.is_number_unsigned()) return ok.get<std::int64_t>() == 1;
  if (ok.is_number_float()) return ok.get<double>() == 1.0;
  return false;
}

json offlineReply(const std::string& message) { return {{"ok", false}, {"offline", true}, {"error", message}}; }

json withUploadedBytes(json answer, std::size_t bodyLength) {
  // Replaces a member of this name if the service sent one.
  answer["uploadedBytes"] = bodyLength;
  return answer;
}

}  // namespace

// No body, unreadable JSON, a list, or an object without `ok` all give nothing, so callers need no
// separate checks.
std::optional<json> confirmedAnswer(const std::optional<std::string>& body) {
  if (!body) return std::nullopt;
  auto parsed = common::parseObjectOrList(*body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto ok = parsed->find("ok");
  if (ok == parsed->end() || !isConfirmation(*ok)) return std::nullopt;
  return parsed;
}

PreviewUploadVerdict previewUploadVerdict(const TransferOutcome& outcome, std::size_t bodyLength) {
  // Comes first, so a body received before the failure cannot confirm the upload, and the queue
  // files are kept.
  if (outcome.transportError) return {offlineReply(*outcome.transportError), false};
  if (!outcome.body) return {{{"ok", false}, {"error", "Boş yanıt"}}, false};
  if (auto answer = confirmedAnswer(outcome.body)) return {withUploadedBytes(std::move(*answer), bodyLength), true};
  const std::string& text = *outcome.body;
  // The service's own text is shown as the error when it is valid UTF-8. Other bytes are replaced
  // by a fixed message, because the JSON library by default throws when it serialises invalid
  // UTF-8.
  const bool utf8 = g_utf8_validate_len(text.data(), text.size(), nullptr);
  return {{{"ok", false}, {"error", utf8 ? text : std::string("Sunucu hatası")}}, false};
}

json originalUploadReply(const TransferOutcome& outcome, std::size_t bodyLength) {
  if (outcome.transportError) return offlineReply(*outcome.transportError);
  // Unlike the preview, a missing body and an unconfirmed one get the same message, and the
  // service's text is not passed on.
  if (auto answer = confirmedAnswer(outcome.body)) return withUploadedBytes(std::move(*answer), bodyLength);
  return {{"ok", false}, {"error", "Yükleme doğrulanamadı"}};
}

json previewMissingParameterReply() { return {{"ok", false}, {"error", "Parametre eksik"}}; }

json previewMissingBlobReply() {
  // missingBlob lets the page tell an unreadable queue file from the other failures without
  // comparing messages.
  return {{"ok", false}, {"missingBlob", true}, {"error", "Önbellek dosyası okunamadı"}};
}

json originalMissingParameterReply() { return {{"ok", false}, {"error", "Eksik parametre"}}; }

json originalNotFoundReply(const std::string& localPath) {
  return {{"ok", false}, {"error", "Yerel orijinal dosya diskte bulunamadı: " + localPath}};
}

}  // namespace qv::upload
