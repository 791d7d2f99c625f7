// "fetchGuestLink": its parameters, the address it asks, and its reply for each answer of the service.

#include "upload/guest_link.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using qv::upload::TransferOutcome;

// The same refusal is expected for a key with a number in it and for a key that is gone. Each
// round starts from a fresh copy of the full request, so exactly one key is wrong at a time and a
// failure points to that key.
TEST(GuestLink, ParametersAreTextsAndTheKeyIsNotEmpty) {
  const json full = {{"apiUrl", "http://127.0.0.1:1/api.php"}, {"eventSlug", "dugun"}, {"serviceKey", "k"}};
  ASSERT_TRUE(qv::upload::readGuestLinkParameters(full));
  for (const char* key : {"apiUrl", "eventSlug", "serviceKey"}) {
    SCOPED_TRACE(key);
    json request = full;
    request[key] = 1;
    EXPECT_FALSE(qv::upload::readGuestLinkParameters(request));
    request.erase(key);
    EXPECT_FALSE(qv::upload::readGuestLinkParameters(request));
  }
  json empty = full;
  empty["serviceKey"] = "";
  EXPECT_FALSE(qv::upload::readGuestLinkParameters(empty));
}

// The slug is escaped byte by byte from its UTF-8 form: the space becomes %20 rather than a plus
// sign, "&" and "=" cannot start a new parameter, and "ç" gives two escapes, %C3%A7. Hyphen and
// underscore stay as they are.
TEST(GuestLink, AddressIsTheEndpointWithTheActionAndTheEscapedSlug) {
  EXPECT_EQ(qv::upload::guestLinkUrl("https://ornek.com/api/upload.php", "ayse-ve-mehmet_2026"),
            "https://ornek.com/api/upload.php?action=guest_link&event_slug=ayse-ve-mehmet_2026");
  EXPECT_EQ(qv::upload::guestLinkUrl("http://127.0.0.1:9/api.php", "a b&c=ç"),
            "http://127.0.0.1:9/api.php?action=guest_link&event_slug=a%20b%26c%3D%C3%A7");
  EXPECT_FALSE(qv::upload::guestLinkUrl("ftp://ornek.com/x.php", "a"));
  EXPECT_FALSE(qv::upload::guestLinkUrl("", "a"));
}

// A transfer error, the first member of the outcome, gives an offline reply that carries the
// error's own text. Every other failure gets the one fixed message, even when the service sent a
// text of its own, as in "refused".
TEST(GuestLink, ReplyForEachAnswer) {
  const std::string token(43, 'A');
  const json failed = {{"ok", false}, {"error", "Misafir bağlantısı alınamadı"}};
  struct Case {
    const char* what;
    TransferOutcome outcome;
    json reply;
  };
  // A token is checked before it is passed on: 257 characters or an "&" in it turn an answer with
  // ok true into the failed reply.
  const Case cases[] = {
      {"the token",
       {std::nullopt, R"({"ok":true,"event_slug":"d","guest_token":")" + token + "\"}"},
       {{"ok", true}, {"guestToken", token}}},
      {"ok as 1", {std::nullopt, R"({"ok":1,"guest_token":"a-_9"})"}, {{"ok", true}, {"guestToken", "a-_9"}}},
      {"unreachable",
       {std::string("Could not connect"), std::nullopt},
       {{"ok", false}, {"offline", true}, {"error", "Could not connect"}}},
      {"refused",
       {std::nullopt, R"({"ok":false,"error":"Yetkisiz istasyon: servis anahtarını kontrol edin"})"},
       failed},
      {"a service without the action", {std::nullopt, R"({"ok":false,"error":"Bilinmeyen işlem"})"}, failed},
      {"no token", {std::nullopt, R"({"ok":true})"}, failed},
      {"an empty token", {std::nullopt, R"({"ok":true,"guest_token":""})"}, failed},
      {"a token that would change the address", {std::nullopt, R"({"ok":true,"guest_token":"a&action=x"})"}, failed},
      {"a token that is no text", {std::nullopt, R"({"ok":true,"guest_token":5})"}, failed},
      {"a token too long", {std::nullopt, R"({"ok":true,"guest_token":")" + std::string(257, 'a') + "\"}"}, failed},
      {"an HTML page", {std::nullopt, "<html>Bakım</html>"}, failed},
      {"no answer at all", {std::nullopt, std::nullopt}, failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(qv::upload::guestLinkReply(c.outcome), c.reply);
  }
}

}  // namespace
