/*
 * Checks that iconifying and restoring the window send the paused and resumed states as plain
 * text, and that a refused send is printed.
 */
#include "shell/builtin/lifecycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>

#include "tests/support/recording_messenger.h"

namespace tarnwick {
namespace {

using support::RecordingMessenger;

TEST(LifecyclePluginTest, IconifySendsPausedAndRestoreResumedAsPlainText) {
  RecordingMessenger messenger;
  lifecyclePlugin plugin;
  ASSERT_FALSE(plugin.InitPlugin(messenger));
  // GLFW passes 1 when the window is iconified and 0 when it is restored.
  plugin.glfwIconifyCallback(nullptr, 1);
  plugin.glfwIconifyCallback(nullptr, 0);
  EXPECT_THAT(messenger.SentTexts(), testing::ElementsAre(std::pair{"flutter/lifecycle", "AppLifecycleState.paused"},
                                                          std::pair{"flutter/lifecycle", "AppLifecycleState.resumed"}));
}

TEST(LifecyclePluginTest, AFailedSendIsPrinted) {
  RecordingMessenger messenger;
  // Makes the messenger fail the send, so the printed line must join the state that was lost with
  // the messenger's own error.
  messenger.Refuse(Error("engine not running"));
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
