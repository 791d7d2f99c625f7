/*
 * Checks how the end of a transfer is turned into the JSON reply and, for previews, into the
 * decision to delete the blobs. An outcome holds an optional transport error and an optional body:
 * the error is looked at first, then whether there is a body, then what the body says. Success
 * needs a JSON object whose ok is true or the number 1, and uploadedBytes is then set from the
 * caller's count. On failure the preview reply carries the server's own text where it can, while
 * the original's reply uses one fixed text.
 */
#include "upload/upload_replies.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using nlohmann::json;
using qv::upload::TransferOutcome;

// The first member is the transport error and the second the body. The table writes out the one
// outcome that has both.
TransferOutcome transportError(std::string message) { return {std::move(message), std::nullopt}; }
TransferOutcome answered(std::string body) { return {std::nullopt, std::move(body)}; }
// Differs from answered(""): for a preview, no body gives a fixed error text, while an empty body
// gives an empty one.
TransferOutcome noBody() { return {std::nullopt, std::nullopt}; }

struct PreviewCase {
  const char* what;
  TransferOutcome outcome;
  json payload;
  // True just in the rows whose payload is a success; after a failure the blobs have to stay for
  // another try.
  bool deleteBlobs;
};

TEST(PreviewUploadVerdict, ReplyTable) {
  // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it, so this body cannot be
  // passed on inside a JSON text and a fixed error takes its place.
  const std::string invalidUtf8 = "<html>\xC3\x28</html>";
  // The rows with ok as 1 and 1.0 succeed and keep the server's value, while 2 and "true" fail. A
  // failed body is quoted whole, even when it has an error member of its own: {"ok":2} becomes the
  // error text {"ok":2}.
  const PreviewCase cases[] = {
      {"transport error",
       transportError("Could not connect to 127.0.0.1: Connection refused"),
       {{"ok", false}, {"offline", true}, {"error", "Could not connect to 127.0.0.1: Connection refused"}},
       false},
      {"transport error wins over a body",
       {std::string("Socket I/O timed out"), std::string("{\"ok\":true}")},
       {{"ok", false}, {"offline", true}, {"error", "Socket I/O timed out"}},
       false},
      {"no body data", noBody(), {{"ok", false}, {"error", "Boş yanıt"}}, false},
      {"empty body", answered(""), {{"ok", false}, {"error", ""}}, false},
      {"ok true", answered(R"({"ok":true,"id":7})"), {{"ok", true}, {"id", 7}, {"uploadedBytes", 1234}}, true},
      {"ok number 1", answered(R"({"ok":1})"), {{"ok", 1}, {"uploadedBytes", 1234}}, true},
      {"ok number 1.0", answered(R"({"ok":1.0})"), {{"ok", 1.0}, {"uploadedBytes", 1234}}, true},
      {"server uploadedBytes replaced",
       answered(R"({"ok":true,"uploadedBytes":"lots","n":{"a":[1]}})"),
       {{"ok", true}, {"uploadedBytes", 1234}, {"n", {{"a", {1}}}}},
       true},
      {"ok false with its own error",
       answered(R"({"ok":false,"error":"bad slug"})"),
       {{"ok", false}, {"error", R"({"ok":false,"error":"bad slug"})"}},
       false},
      {"ok as a string", answered(R"({"ok":"true"})"), {{"ok", false}, {"error", R"({"ok":"true"})"}}, false},
      {"ok number 2", answered(R"({"ok":2})"), {{"ok", false}, {"error", R"({"ok":2})"}}, false},
      {"ok missing", answered(R"({"id":3})"), {{"ok", false}, {"error", R"({"id":3})"}}, false},
      {"a list", answered(R"([{"ok":true}])"), {{"ok", false}, {"error", R"([{"ok":true}])"}}, false},
      {"a bare true", answered("true"), {{"ok", false}, {"error", "true"}}, false},
      {"html",
       answered("<html><body>Hata ğ</body></html>"),
       {{"ok", false}, {"error", "<html><body>Hata ğ</body></html>"}},
       false},
      {"not valid UTF-8", answered(invalidUtf8), {{"ok", false}, {"error", "Sunucu hatası"}}, false},
      {"truncated json", answered(R"({"ok":true)"), {{"ok", false}, {"error", R"({"ok":true)"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // 1234 stands for the bytes sent. It has to show up in the successful payloads even where the
    // server sent "lots" under the same name.
    const auto verdict = qv::upload::previewUploadVerdict(c.outcome, 1234);
    // Compared as JSON values, so member order does not matter and 1 equals 1.0.
    EXPECT_EQ(verdict.payload, c.payload);
    EXPECT_EQ(verdict.deleteBlobs, c.deleteBlobs);
  }
}

struct OriginalCase {
  const char* what;
  TransferOutcome outcome;
  json payload;
};

TEST(OriginalUploadReply, ReplyTable) {
  // Shared by the rows without a confirmed success. The server's own "unknown photo" is not passed
  // on, unlike in the preview table.
  const json unconfirmed = {{"ok", false}, {"error", "Yükleme doğrulanamadı"}};
  const OriginalCase cases[] = {
      {"transport error",
       transportError("Connection terminated unexpectedly"),
       {{"ok", false}, {"offline", true}, {"error", "Connection terminated unexpectedly"}}},
      {"no body data", noBody(), unconfirmed},
      {"empty body", answered(""), unconfirmed},
      {"ok true",
       answered(R"({"ok":true,"stored":"orig.png"})"),
       {{"ok", true}, {"stored", "orig.png"}, {"uploadedBytes", 99}}},
      {"server uploadedBytes replaced",
       answered(R"({"ok":true,"uploadedBytes":1})"),
       {{"ok", true}, {"uploadedBytes", 99}}},
      {"ok false with its own error", answered(R"({"ok":false,"error":"unknown photo"})"), unconfirmed},
      {"ok as a string", answered(R"({"ok":"1"})"), unconfirmed},
      {"html", answered("<html>500</html>"), unconfirmed},
      {"not valid UTF-8", answered("\xFF\xFE"), unconfirmed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // 99 is the caller's byte count and replaces the server's 1 in the success rows.
    EXPECT_EQ(qv::upload::originalUploadReply(c.outcome, 99), c.payload);
  }
}

TEST(UploadReplies, RepliesBeforeAnyRequest) {
  // The parentheses around the expected JSON keep the macro from splitting it at its commas.
  // Preview and original have different texts for a missing parameter, and none of these replies
  // is marked offline, as nothing was sent.
  EXPECT_EQ(qv::upload::previewMissingParameterReply(), (json{{"ok", false}, {"error", "Parametre eksik"}}));
  EXPECT_EQ(qv::upload::previewMissingBlobReply(),
            (json{{"ok", false}, {"missingBlob", true}, {"error", "Önbellek dosyası okunamadı"}}));
  EXPECT_EQ(qv::upload::originalMissingParameterReply(), (json{{"ok", false}, {"error", "Eksik parametre"}}));
  EXPECT_EQ(qv::upload::originalNotFoundReply("/yok/foto.jpg"),
            (json{{"ok", false}, {"error", "Yerel orijinal dosya diskte bulunamadı: /yok/foto.jpg"}}));
}

}  // namespace
