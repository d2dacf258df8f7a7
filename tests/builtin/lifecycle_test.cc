#include "shell/builtin/lifecycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick {
namespace {

using plugin::Bytes;

// Records sends as "channel text"; fails every send while `refuse` is set.
class fakeMessenger : public plugin::BinaryMessenger {
 public:
  Error Send(const std::string& channel, Bytes binaryMessage) override {
    if (refuse) return Error("engine not running");
    sent.push_back(channel + " " + std::string(binaryMessage.begin(), binaryMessage.end()));
    return {};
  }
  Expected<Bytes> SendWithReply(const std::string&, Bytes) override { return Fail("not used"); }
  void Send(const std::string&, Bytes, plugin::BinaryReplyFunc onReply) override { onReply(Fail("not used")); }
  void SetChannelHandler(const std::string&, plugin::ChannelHandlerFunc) override {}

  bool refuse = false;
  std::vector<std::string> sent;
};

TEST(LifecyclePluginTest, IconifySendsPausedAndRestoreResumedAsPlainText) {
  fakeMessenger messenger;
  lifecyclePlugin plugin;
  ASSERT_FALSE(plugin.InitPlugin(messenger));
  plugin.glfwIconifyCallback(nullptr, 1);
  plugin.glfwIconifyCallback(nullptr, 0);
  EXPECT_THAT(messenger.sent, testing::ElementsAre("flutter/lifecycle AppLifecycleState.paused",
                                                   "flutter/lifecycle AppLifecycleState.resumed"));
}

TEST(LifecyclePluginTest, AFailedSendIsPrinted) {
  fakeMessenger messenger;
  messenger.refuse = true;
  lifecyclePlugin plugin;
  ASSERT_FALSE(plugin.InitPlugin(messenger));
  testing::internal::CaptureStdout();
  plugin.glfwIconifyCallback(nullptr, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "tarnwick: Failed to send lifecycle event AppLifecycleState.paused: "
            "failed to send outgoing message: engine not running\n");
}

}  // namespace
}  // namespace tarnwick
