/*
 * Follows a page's request through the bridge: members are joined into one JSON object, the
 * dispatcher picks a handler by "cmd", and the answer leaves as a script calling
 * window.__qvNativeReply. The dispatcher tests hand it a CapturingChannel, then parse the captured
 * script back into request id and payload. The handlers here reply during dispatch, so the scripts
 * are read right afterwards without waiting. Text that is not valid UTF-8 is a recurring edge
 * case, refused in some places and replaced in another.
 */
#include "bridge/dispatcher.h"
#include "bridge/reply_script.h"
#include "bridge/script_message.h"
#include "capturing_channel.h"

#include <gtest/gtest.h>

namespace qv::testing {
namespace {

using nlohmann::json;

// The `&&` in the script makes it do nothing in a page that has not defined the reply function,
// where a bare call would throw.
TEST(ReplyScript, ExactTextForAbc) {
  EXPECT_EQ(*bridge::replyScript("abc", {{"ok", false}}),
            "window.__qvNativeReply && window.__qvNativeReply(\"abc\", {\"ok\":false});");
}

TEST(ReplyScript, EmptyRequestIdIsTwoQuotes) {
  EXPECT_EQ(*bridge::replyScript("", {{"ok", true}}),
            "window.__qvNativeReply && window.__qvNativeReply(\"\", {\"ok\":true});");
}

// One function takes the payload as a JSON value, the other as text already dumped; both must
// still escape the request id themselves. The ids cover a quote, a backslash, a line feed and
// non-ASCII letters.
TEST(ReplyScript, PayloadWrittenAsTextGetsTheSameScript) {
  const json payload = {{"ok", true}, {"files", json::array({{{"name", "a\"b.jpg"}}})}};
  for (const std::string reqId : {"abc", "", "q\"u\\ote\n", "Çekim"}) {
    EXPECT_EQ(bridge::replyScriptForPayloadText(reqId, payload.dump()), *bridge::replyScript(reqId, payload)) << reqId;
  }
}

// The bytes FF and FE occur nowhere in UTF-8, so this payload cannot be written as JSON. The
// caller gets an empty optional, not an exception or a damaged script.
TEST(ReplyScript, PayloadWithInvalidUtf8IsDropped) {
  EXPECT_FALSE(bridge::replyScript("r", {{"error", std::string("\xff\xfe")}}).has_value());
}

TEST(JsonStringLiteral, RoundTripsEveryKindOfText) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  const std::vector<std::string> texts = {"",           "plain",     "a\"b",          "back\\slash",
                                          "/solidus/",  controls,    "Türkçe İıŞşĞğ", "\u2028\u2029",
                                          "\U0001F4F7", "</script>", "\x7f del"};
  for (const auto& text : texts) {
    const std::string literal = bridge::jsonStringLiteral(text);
    ASSERT_GE(literal.size(), 2u);
    EXPECT_EQ(literal.front(), '"');
    EXPECT_EQ(literal.back(), '"');
    // JSON allows no raw character below 0x20 inside a string. The cast matters where char is
    // signed: the bytes of "ş" would be negative there and fail the comparison.
    for (char c : literal) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "raw control character in " << literal;
    EXPECT_EQ(json::parse(literal).get<std::string>(), text);
  }
}

// Unlike a reply payload, a literal is still produced: the bad byte turns into U+FFFD (EF BF BD in
// UTF-8) and its neighbours stay. The source literals are split because a "b" right after \xff
// would be read as another hex digit.
TEST(JsonStringLiteral, InvalidUtf8BecomesReplacementCharacter) {
  EXPECT_EQ(json::parse(bridge::jsonStringLiteral("a\xff"
                                                  "b"))
                .get<std::string>(),
            "a\xEF\xBF\xBD"
            "b");
}

struct EnvelopeCase {
  std::string message;
  bool answered;
};

// An answer needs an object in which both "reqId" and "cmd" are strings; empty strings count.
// Anything else is dropped silently, even when the request id alone is usable, and text that is
// not JSON must not throw out of dispatchText.
TEST(Dispatcher, OnlyValidEnvelopesAreAnswered) {
  const std::vector<EnvelopeCase> cases = {
      {R"([1,2])", false},
      {R"("text")", false},
      {R"(7)", false},
      {R"(null)", false},
      {R"({})", false},
      {R"({"reqId":7,"cmd":"x"})", false},
      {R"({"reqId":"a"})", false},
      {R"({"reqId":"a","cmd":5})", false},
      {R"({"reqId":"a","cmd":null})", false},
      {R"({"cmd":"x"})", false},
      {R"(not json)", false},
      {R"({"reqId":"a","cmd":"x"})", true},
      {R"({"reqId":"","cmd":""})", true},
  };
  for (const auto& c : cases) {
    auto channel = std::make_shared<CapturingChannel>();
    bridge::Dispatcher dispatcher(channel);
    dispatcher.dispatchText(c.message);
    EXPECT_EQ(channel->scripts().size(), c.answered ? 1u : 0u) << c.message;
  }
}

// Names are matched exactly, so another capital or a trailing space makes a command unknown. The
// error repeats the name unchanged, and its quotes and line feed must survive both the escaping
// and the parsing back.
TEST(Dispatcher, UnknownCommandsAreAnsweredVerbatim) {
  for (const std::string cmd : {"GetSystemState", "getSystemState ", "", "bilinmeyen \"komut\"\n", "Çıkış"}) {
    auto channel = std::make_shared<CapturingChannel>();
    bridge::Dispatcher dispatcher(channel);
    dispatcher.dispatch({{"reqId", "r"}, {"cmd", cmd}});
    ASSERT_EQ(channel->scripts().size(), 1u);
    const auto [reqId, payload] = CapturingChannel::parseReply(channel->scripts()[0]);
    EXPECT_EQ(reqId, "r");
    EXPECT_EQ(payload, json({{"ok", false}, {"error", "Bilinmeyen komut: " + cmd}}));
  }
}

TEST(Dispatcher, HandlerReceivesTheWholeRequestAndRepliesOnce) {
  auto channel = std::make_shared<CapturingChannel>();
  bridge::Dispatcher dispatcher(channel);
  json seen;
  dispatcher.setHandler("openFolder", [&](const json& request, const bridge::Reply& reply) {
    seen = request;
    reply.send({{"ok", true}});
    reply.send({{"ok", false}});  // a second answer is never delivered
  });
  // Registering a handler does not make a new command: this name is not one the dispatcher
  // accepts, so the handler must not run and the request is answered as unknown.
  dispatcher.setHandler("notACommand", [](const json&, const bridge::Reply&) { FAIL(); });
  dispatcher.dispatch({{"reqId", "q\"1"}, {"cmd", "openFolder"}, {"path", "/x"}, {"extra", {1}}});
  dispatcher.dispatch({{"reqId", "q2"}, {"cmd", "notACommand"}});
  EXPECT_EQ(seen["path"], "/x");
  EXPECT_EQ(seen["extra"], json({1}));
  const auto scripts = channel->scripts();
  // Two requests give two scripts although send was called twice for the first, which shows that
  // the second answer was dropped and not queued.
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(CapturingChannel::parseReply(scripts[0]), std::make_pair(std::string("q\"1"), json({{"ok", true}})));
  EXPECT_EQ(CapturingChannel::parseReply(scripts[1]).second["error"], "Bilinmeyen komut: notACommand");
}

// The request still gets an answer when nothing is registered for it, so the page is not left
// waiting.
TEST(Dispatcher, CommandsWithoutHandlerAreUnknown) {
  auto channel = std::make_shared<CapturingChannel>();
  bridge::Dispatcher dispatcher(channel);
  dispatcher.dispatch({{"reqId", "r"}, {"cmd", "printPhoto"}});
  ASSERT_EQ(channel->scripts().size(), 1u);
  EXPECT_EQ(CapturingChannel::parseReply(channel->scripts()[0]).second["error"], "Bilinmeyen komut: printPhoto");
}

}  // namespace
}  // namespace qv::testing

namespace qv::testing {
namespace {

TEST(ScriptMessage, MembersBuildTheSameObjectAsTheWholeJsonText) {
  const std::string deep511 = std::string(511, '[') + std::string(511, ']');
  // The flag tells how a member's text is read: true takes it as a string value, false parses it
  // as JSON. The explicit length 7 is three letters, the NUL and three UTF-8 bytes for U+2028. The
  // 511 nested arrays and the object around them make 512 levels, which is still accepted.
  const auto message = bridge::messageFromMembers({{"reqId", true, "r\"1"},
                                                   {"cmd", true, "saveFileState"},
                                                   {"text", true, std::string("nul\0\u2028", 7)},
                                                   {"data", false, R"({"a":[1,2.5,null,"x\n"]})"},
                                                   {"deep", false, deep511}});
  ASSERT_TRUE(message);
  const std::string whole =
      R"({"reqId":"r\"1","cmd":"saveFileState","text":"nul\u0000\u2028","data":{"a":[1,2.5,null,"x\n"]},"deep":)" +
      deep511 + "}";
  EXPECT_EQ(*message, json::parse(whole));
}

// Every bad member follows a valid "reqId" and "cmd", so the refusal can come from that member
// alone. 512 arrays inside the object make 513 levels, one more than the test above accepts. The
// last case shows that the UTF-8 check must not stop at a NUL.
TEST(ScriptMessage, MessagesThatCouldNotBeReadAsJsonAreRefused) {
  const std::vector<std::pair<const char*, bridge::MessageMember>> cases = {
      {"broken JSON", {"data", false, "{\"a\":"}},
      {"two values", {"data", false, "1 2"}},
      {"empty JSON text", {"data", false, ""}},
      {"one level too deep", {"data", false, std::string(512, '[') + std::string(512, ']')}},
      {"text not UTF-8", {"qid", true, "\xff\xfe"}},
      {"name not UTF-8", {"\xc3", true, "x"}},
      {"text not UTF-8 after a NUL", {"qid", true, std::string("a\0\xc3", 3)}},
  };
  for (const auto& [what, member] : cases) {
    EXPECT_FALSE(bridge::messageFromMembers({{"reqId", true, "r"}, {"cmd", true, "x"}, member})) << what;
  }
}

}  // namespace
}  // namespace qv::testing
