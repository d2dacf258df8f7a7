/*
 * Checks how a GLFW key callback becomes an Event, and the two helpers that read modifier bits and
 * key names. Normalize takes the key-naming function as an argument, so the tests can supply fixed
 * names or throw from it without a window.
 */
#include "shell/internal/keyboard.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "shell/internal/glfw_binding.h"
#include "shell/internal/log.h"

namespace tarnwick::internal::keyboard {
namespace {

// Ignores the key and scancode it is called with. The name is captured by value, so the function
// stays valid after this call returns.
KeyNameFunc named(std::string name) {
  return [name](int, int) { return name; };
}

TEST(KeyboardTest, NormalizeFillsEveryFieldFromTheCallback) {
  auto event = Normalize(GLFW_KEY_A, 38, GLFW_MOD_SHIFT, GLFW_PRESS, named("a"));
  ASSERT_TRUE(event.has_value()) << event.error().Text();
  // 65 is GLFW_KEY_A, 38 the scancode and 97 the code point of "a". In the release below, the
  // unknown key keeps GLFW's -1 and an empty name gives code point 0.
  EXPECT_EQ(*event, (Event{"linux", "a", 65, GLFW_MOD_SHIFT, "keydown", "glfw", 38, 97, "", ""}));

  auto released = Normalize(GLFW_KEY_UNKNOWN, 200, 0, GLFW_RELEASE, named(""));
  ASSERT_TRUE(released.has_value());
  EXPECT_EQ(*released, (Event{"linux", "", -1, 0, "keyup", "glfw", 200, 0, "", ""}));
}

TEST(KeyboardTest, AnUnknownActionIsAnErrorEndingInALineBreak) {
  // GLFW's actions are 0 to 2, so these values lie just outside either end.
  for (int action : {3, -1}) {
    auto event = Normalize(GLFW_KEY_A, 38, 0, action, named("a"));
    ASSERT_FALSE(event.has_value());
    EXPECT_EQ(event.error().Text(), "unknown key event type: " + std::to_string(action) + "\n");
  }
}

TEST(KeyboardTest, AnExceptionWhileNamingTheKeyGivesAnEmptyEventALineAndATrace) {
  struct throwCase {
    const char* name;
    KeyNameFunc keyName;
    int action;
    std::string line;
  };
  // The second case throws an int, which a handler for std::exception alone would miss. Its action
  // also shows that a repeat is reported as keydown.
  const throwCase cases[] = {
      {"a GLFW error",
       [](int, int) -> std::string { throw glfw::GlfwError(GLFW_INVALID_ENUM, "InvalidEnum: bad key"); }, GLFW_RELEASE,
       "tarnwick: recovered from panic while handling keyup event: InvalidEnum: bad key\n"},
      {"something that is no std::exception", [](int, int) -> std::string { throw 42; }, GLFW_REPEAT,
       "tarnwick: recovered from panic while handling keydown event: unknown exception\n"},
  };
  for (const throwCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto event = Normalize(GLFW_KEY_A, 38, 0, c.action, c.keyName);
    // The trace is written by the log's own thread; Flush waits for it.
    log::Flush();
    // Both streams are read back before any assertion, so a failing ASSERT can't leave one
    // captured for the next case.
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(event.has_value()) << event.error().Text();
    // The exception is not passed on as an error: the result holds a value, with every field at
    // its default.
    EXPECT_EQ(*event, Event());
    EXPECT_EQ(out, c.line);
    EXPECT_THAT(err, testing::HasSubstr("0# "));
  }
}

TEST(KeyboardTest, OnlyTheControlBitMeansDone) {
  // The last pair adds other bits to Control, so a plain equality test with GLFW_MOD_CONTROL would
  // fail it.
  for (auto [mods, done] : {std::pair{0, false}, std::pair{GLFW_MOD_SHIFT, false}, std::pair{GLFW_MOD_ALT, false},
                            std::pair{GLFW_MOD_SUPER, false}, std::pair{GLFW_MOD_CONTROL, true},
                            std::pair{GLFW_MOD_CONTROL | GLFW_MOD_SHIFT | GLFW_MOD_ALT | GLFW_MOD_NUM_LOCK, true}}) {
    EXPECT_EQ(DetectTextInputDoneMod(mods), done) << mods;
  }
}

TEST(KeyboardTest, TheFirstCodePointOfTheName) {
  // The last two names are malformed UTF-8: a byte that can't start a character, and a lead byte
  // with nothing after it. Both give 0, the same as an empty name.
  for (auto [name, codepoint] : {std::pair<std::string, uint32_t>{"", 0},
                                 {"a", 97},
                                 {"ab", 97},
                                 {"\u00e9", 0xE9},
                                 {"\u20ac", 0x20AC},
                                 {"\U0001F600x", 0x1F600},
                                 {"\xff", 0},
                                 {"\xc3", 0}}) {
    EXPECT_EQ(codepointFromGLFWKey(name), codepoint) << name;
  }
}

}  // namespace
}  // namespace tarnwick::internal::keyboard
