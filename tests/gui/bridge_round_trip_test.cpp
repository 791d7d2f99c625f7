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
  ASSERT_TRUE(h.pumpUntil([&] { return h.log().size() >= ids.size(); }));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    EXPECT_EQ(h.log()[i]["reqId"], ids[i]);
    EXPECT_EQ(h.log()[i]["payload"], json({{"ok", false}, {"error", "Bilinmeyen komut: noSuchCommand"}}));
  }
}

TEST(BridgeRoundTrip, InvalidEnvelopesGetNoReply) {
  GuiHarness h;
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
  h.pumpFor(300);
  ASSERT_EQ(h.log().size(), 1u) << h.log().front().dump();
  EXPECT_EQ(h.log()[0]["reqId"], "after");
}

TEST(BridgeRoundTrip, SameRequestIdTwiceGetsTwoReplies) {
  GuiHarness h;
  h.post({{"reqId", "twice"}, {"cmd", "refreshPrinters"}});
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
  h.evalJs(
      "delete window.__qvNativeReply; window.__errors = []; "
      "window.addEventListener('error', e => window.__errors.push(String(e.message))); true");
  h.post({{"reqId", "x"}, {"cmd", "refreshPrinters"}});
  h.pumpFor(500);
  EXPECT_EQ(h.evalJs("window.__errors.length"), 0);
  EXPECT_TRUE(h.log().empty());
}

}  // namespace
}  // namespace qv::testing
