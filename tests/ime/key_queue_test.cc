#include "shell/ime/key_queue.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::ime {
namespace {

using namespace std::chrono_literals;

class KeyQueueTest : public testing::Test {
 protected:
  // "<scancode> <press|repeat|release>[ chars][ late]" for each key that went on.
  std::vector<std::string> delivered;
  KeyQueue::Clock::time_point t0{};
  KeyQueue queue{[this](const Key& key, bool late) {
    std::string line = std::to_string(key.scancode) + " " +
                       (key.action == GLFW_PRESS    ? "press"
                        : key.action == GLFW_REPEAT ? "repeat"
                                                    : "release");
    if (!key.chars.empty()) line += " " + std::string(key.chars.begin(), key.chars.end());
    if (late) line += " late";
    delivered.push_back(line);
  }};

  uint64_t push(int scancode, int action, bool asked = true, KeyQueue::Clock::time_point at = {}) {
    return queue.Push({0, scancode, action, 0, {}}, asked, at);
  }
};

TEST_F(KeyQueueTest, KeysGoOnInTheOrderTypedOnceEachHasItsVerdict) {
  const uint64_t n = push(57, GLFW_PRESS);
  EXPECT_TRUE(queue.AddChar(U'n'));
  const uint64_t nUp = push(57, GLFW_RELEASE);
  const uint64_t a = push(38, GLFW_PRESS);
  EXPECT_TRUE(queue.AddChar(U'a'));
  // A later key answered first still waits behind the earlier ones.
  queue.Decide(a, false);
  EXPECT_TRUE(delivered.empty());
  queue.Decide(n, false);
  queue.Decide(nUp, false);
  EXPECT_EQ(delivered, (std::vector<std::string>{"57 press n late", "57 release late", "38 press a late"}));
  EXPECT_TRUE(queue.Empty());
  // With nothing waiting, a key the method is not asked about goes on at once,
  // and its characters are the caller's.
  push(38, GLFW_RELEASE, false);
  EXPECT_FALSE(queue.AddChar(U'x'));
  EXPECT_EQ(delivered.back(), "38 release");
}

TEST_F(KeyQueueTest, ATakenPressHoldsBackItsReleaseAndAnUntakenRepeatBecomesTheDown) {
  queue.Decide(push(65, GLFW_PRESS), true);
  queue.Decide(push(65, GLFW_REPEAT), true);
  // The method leaves a repeat: the framework gets it as the key's down, then its up.
  queue.Decide(push(65, GLFW_REPEAT), false);
  queue.Decide(push(65, GLFW_RELEASE), false);
  // Taken press, its release unasked (the field has gone meanwhile): still held back.
  queue.Decide(push(36, GLFW_PRESS), true);
  push(36, GLFW_RELEASE, false);
  // A release the method says it took, of a press it left, still goes on.
  queue.Decide(push(24, GLFW_PRESS), false);
  queue.Decide(push(24, GLFW_RELEASE), true);
  EXPECT_EQ(delivered,
            (std::vector<std::string>{"65 press late", "65 release late", "24 press late", "24 release late"}));
}

TEST_F(KeyQueueTest, UnansweredKeysGoOnAfterTheTimeoutAndLateAnswersAreDropped) {
  const uint64_t first = push(57, GLFW_PRESS, true, t0);
  push(43, GLFW_PRESS, true, t0 + 30ms);
  EXPECT_EQ(queue.NextDeadline(), t0 + 100ms);
  EXPECT_EQ(queue.Expire(t0 + 99ms), 0U);
  EXPECT_EQ(queue.Expire(t0 + 100ms), 1U);
  EXPECT_EQ(delivered, (std::vector<std::string>{"57 press late"}));
  EXPECT_EQ(queue.NextDeadline(), t0 + 130ms);
  // The method's answer for a key that has gone on changes nothing.
  queue.Decide(first, true);
  queue.DecideAll();
  EXPECT_EQ(delivered, (std::vector<std::string>{"57 press late", "43 press late"}));
  EXPECT_EQ(queue.NextDeadline(), std::nullopt);
}

TEST_F(KeyQueueTest, AHandedBackKeyGoesOnEvenWhenTheMethodSaysItTookIt) {
  const uint64_t space = push(65, GLFW_PRESS);
  // ibus-hangul commits, hands the space back, then answers true.
  queue.HandBack(65, false);
  queue.Decide(space, true);
  queue.Decide(push(65, GLFW_RELEASE), false);
  EXPECT_EQ(delivered, (std::vector<std::string>{"65 press late", "65 release late"}));
}

TEST_F(KeyQueueTest, AKeyHandedBackAfterItsVerdictGoesOnOnceWithItsPairMatched) {
  // Taken, and handed back while still held: the press goes on with its
  // character, and the key's own release after it.
  const uint64_t space = push(65, GLFW_PRESS);
  EXPECT_TRUE(queue.AddChar(U' '));
  queue.Decide(space, true);
  queue.HandBack(65, false);
  queue.Decide(push(65, GLFW_RELEASE), false);
  // Taken and released before the method hands it back: down and up at once,
  // ahead of a key typed after it that still waits.
  queue.Decide(push(36, GLFW_PRESS), true);
  queue.Decide(push(36, GLFW_RELEASE), false);
  const uint64_t later = push(38, GLFW_PRESS);
  queue.HandBack(36, false);
  queue.Decide(later, false);
  // Handed back twice, or a release handed back: the framework has its pair already.
  queue.HandBack(36, false);
  queue.HandBack(36, true);
  // Gone on after the time-out, then handed back: the framework acted on it once.
  push(57, GLFW_PRESS, true, t0);
  queue.Expire(t0 + 100ms);
  queue.HandBack(57, false);
  queue.Decide(push(57, GLFW_RELEASE), false);
  EXPECT_EQ(delivered,
            (std::vector<std::string>{"65 press   late", "65 release late", "36 press late", "36 release late",
                                      "38 press late", "57 press late", "57 release late"}));
}

}  // namespace
}  // namespace tarnwick::ime
