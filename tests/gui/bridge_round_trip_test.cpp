/*
 * Posts messages from a web page to the station and checks the replies, so the envelope check, the
 * dispatch and the reply script are tested as one path. Each test builds its own GuiHarness, whose
 * log holds replies in order of arrival as reqId and payload. Posting does not wait, so a test
 * must pump the main loop or use a waiting call before it reads the log. Where no reply is
 * expected, a valid request follows or the loop runs for a fixed time.
 */
#include "bridge/dispatcher.h"
#include "harness.h"

#include <gtest/gtest.h>

namespace qv::testing {
namespace {

TEST(BridgeRoundTrip, TrickyRequestIdsComeBackUnchanged) {
  GuiHarness h;
  const std::vector<std::string> ids = {"abc",
                                        "",
                                        "a\"quote",
                                        "back\\slash",
                                        "line\nfeed",
                                        "tab\tand\r",
                                        "sep\u2028arator",
                                        "Türkçe İğş",
                                        "\U0001F4F7 camera",
                                        "</script>"};
  for (const auto& id : ids) h.post({{"reqId", id}, {"cmd", "noSuchCommand"}});
  // The loop below indexes the log by id, so it must not start with fewer entries. It also relies
  // on replies coming in posting order.
  ASSERT_TRUE(h.pumpUntil([&] { return h.log().size() >= ids.size(); }));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    EXPECT_EQ(h.log()[i]["reqId"], ids[i]);
    EXPECT_EQ(h.log()[i]["payload"], json({{"ok", false}, {"error", "Bilinmeyen komut: noSuchCommand"}}));
  }
}

// The shipped station handles every command of its table and says so at start.
TEST(BridgeRoundTrip, SystemStateNamesEveryCommandOfTheTable) {
  GuiHarness h;
  const auto reply = h.request({{"reqId", "state"}, {"cmd", "getSystemState"}});
  ASSERT_TRUE(reply.has_value());
  // Compared as a list, so a missing, extra or reordered command fails.
  json all = json::array();
  for (const auto cmd : bridge::kCommandOrder) all.push_back(std::string(cmd));
  EXPECT_EQ((*reply)["commands"], all);
}

TEST(BridgeRoundTrip, InvalidEnvelopesGetNoReply) {
  GuiHarness h;
  // First messages that are no object, then objects with bad members: reqId and cmd must both be
  // present and both be text. A reqId of 7 is not converted to "7" and answered.
  const std::vector<json> invalid = {json::array({1, 2}),
                                     "text",
                                     7,
                                     nullptr,
                                     json::object(),
                                     {{"reqId", 7}, {"cmd", "getSystemState"}},
                                     {{"reqId", "no-cmd"}},
                                     {{"reqId", "cmd-number"}, {"cmd", 3}},
                                     {{"cmd", "getSystemState"}}};
  for (const auto& message : invalid) h.post(message);
  // A valid request posted after them is answered; nothing before it ever is.
  const auto reply = h.request({{"reqId", "after"}, {"cmd", "refreshPrinters"}});
  ASSERT_TRUE(reply.has_value());
  // A late reply to one of the nine bad messages would still raise the count during this wait.
  h.pumpFor(300);
  ASSERT_EQ(h.log().size(), 1u) << h.log().front().dump();
  EXPECT_EQ(h.log()[0]["reqId"], "after");
}

TEST(BridgeRoundTrip, SameRequestIdTwiceGetsTwoReplies) {
  GuiHarness h;
  h.post({{"reqId", "twice"}, {"cmd", "refreshPrinters"}});
  // The different content shows that an extra member does no harm and that requests sharing an id
  // are not merged.
  h.post({{"reqId", "twice"}, {"cmd", "refreshPrinters"}, {"extra", {1, 2, 3}}});
  ASSERT_TRUE(h.pumpUntil([&] { return h.replies("twice").size() == 2; }));
  for (const auto& payload : h.replies("twice")) {
    EXPECT_EQ(payload["ok"], true);
    EXPECT_TRUE(payload["printers"].is_array());
    EXPECT_TRUE(payload["defaultPrinter"].is_string());
  }
}

TEST(BridgeRoundTrip, PageWithoutReplyHookIsNotDisturbed) {
  GuiHarness h;
  // The reply script tests for the hook before calling it, so without the hook it does nothing
  // instead of raising an error the listener would count.
  h.evalJs(
      "delete window.__qvNativeReply; window.__errors = []; "
      "window.addEventListener('error', e => window.__errors.push(String(e.message))); true");
  h.post({{"reqId", "x"}, {"cmd", "refreshPrinters"}});
  h.pumpFor(500);
  EXPECT_EQ(h.evalJs("window.__errors.length"), 0);
  EXPECT_TRUE(h.log().empty());
}

// Messages are posted as the page's own objects (not JSON text), so each member reaches the
// station the way the page wrote it.
TEST(BridgeRoundTrip, MessageMembersArriveAsThePageWroteThem) {
  GuiHarness h;
  std::string longText;
  // The three characters take 1, 2 and 3 bytes in UTF-8, so 200000 rounds make 1200000 bytes.
  for (int i = 0; i < 200000; ++i) longText += "ağ\u2028";
  // Pairs of JavaScript source and the UTF-8 text it must arrive as. The NUL is added as its own
  // string because a literal converted to std::string would end there.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"'nul\\u0000 sep\\u2028 \\u{1F4F7} \"q\" \\\\ </script>'",
       "nul" + std::string(1, '\0') + " sep\u2028 \U0001F4F7 \"q\" \\ </script>"},
      {"'ağ\\u2028'.repeat(200000)", longText},
  };
  for (const auto& [script, text] : texts) {
    // The text travels as the request id, since even an unknown command's reply hands the id back
    // whole.
    h.postScript("{reqId: " + script + ", cmd: 'noSuchCommand', unused: undefined}");
    const auto reply = h.waitReply(text);
    ASSERT_TRUE(reply) << script;
    EXPECT_EQ((*reply)["error"], "Bilinmeyen komut: noSuchCommand");
  }

  // The data follows the rules of JSON.stringify: an undefined member is dropped and a Date
  // becomes its ISO text, here the epoch.
  h.postScript(
      "{reqId: 'nested', cmd: 'saveFileState', file: 'n.json', "
      "data: {a: [1, 2.5, null, true, 'x'], skipped: undefined, d: new Date(0)}, unused: undefined}");
  const auto saved = h.waitReply("nested");
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, json({{"ok", true}}));
  EXPECT_EQ(json::parse(readBytes(h.storageRoot() / "n.json")),
            json({{"a", {1, 2.5, nullptr, true, "x"}}, {"d", "1970-01-01T00:00:00.000Z"}}));

  // A NUL inside a text member is kept, so this name is still refused rather than cut short.
  h.postScript("{reqId: 'nul-name', cmd: 'saveFileState', file: 'config.json\\u0000x', data: {}}");
  // Cut at the NUL, the name would read config.json, which the station accepts, so the check below
  // looks for exactly that file.
  const auto refused = h.waitReply("nul-name");
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, json({{"ok", false}}));
  EXPECT_FALSE(std::filesystem::exists(h.storageRoot() / "config.json"));
}

TEST(BridgeRoundTrip, MessagesThatCannotBeWrittenAsJsonGetNoReply) {
  GuiHarness h;
  // A cycle, 600 nested lists, a lone surrogate, which UTF-8 cannot hold, and a Map, whose entries
  // are not properties and so give no reqId or cmd.
  const std::vector<std::string> messages = {
      "(() => { const c = {}; c.self = c; return {reqId: 'cycle', cmd: 'saveFileState', file: 'c.json', data: c}; })()",
      "({reqId: 'deep', cmd: 'saveFileState', file: 'd.json', data: JSON.parse('['.repeat(600) + ']'.repeat(600))})",
      "({reqId: 'surrogate\\ud800', cmd: 'noSuchCommand'})",
      "new Map([['reqId', 'map'], ['cmd', 'refreshPrinters']])",
  };
  for (const auto& m : messages) h.postScript(m);
  // Nesting right at the limit is still read.
  h.postScript(
      "{reqId: 'deep-ok', cmd: 'saveFileState', file: 'ok.json', data: JSON.parse('['.repeat(511) + ']'.repeat(511))}");
  // 511 lists inside the message object make 512 levels, while the 600 above make 601.
  const auto reply = h.waitReply("deep-ok");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, json({{"ok", true}}));
  h.pumpFor(300);
  ASSERT_EQ(h.log().size(), 1u) << json(h.log()).dump();
  // A missing reply could still hide a completed save, so the disk is checked too.
  for (const char* file : {"c.json", "d.json"}) EXPECT_FALSE(std::filesystem::exists(h.storageRoot() / file));
}

}  // namespace
}  // namespace qv::testing
