#include "bridge/dispatcher.h"
#include "bridge/reply_script.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

namespace {

class CapturingChannel final : public qv::bridge::ScriptChannel {
 public:
  void post(std::string script) override {
    std::lock_guard<std::mutex> guard(lock);
    scripts.push_back(std::move(script));
  }
  std::mutex lock;
  std::vector<std::string> scripts;
};

TEST(ReplyScript, ExactTextForAbc) {
  EXPECT_EQ(*qv::bridge::replyScript("abc", {{"ok", false}}),
            "window.__qvNativeReply && window.__qvNativeReply(\"abc\", {\"ok\":false});");
}

TEST(Dispatcher, UnknownCommandIsAnsweredVerbatim) {
  auto channel = std::make_shared<CapturingChannel>();
  qv::bridge::Dispatcher dispatcher(channel);
  dispatcher.dispatchText(R"({"reqId":"r1","cmd":"GetSystemState "})");
  ASSERT_EQ(channel->scripts.size(), 1u);
  EXPECT_EQ(channel->scripts[0],
            "window.__qvNativeReply && window.__qvNativeReply(\"r1\", "
            "{\"error\":\"Bilinmeyen komut: GetSystemState \",\"ok\":false});");
}

}  // namespace
