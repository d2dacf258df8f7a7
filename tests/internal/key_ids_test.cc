/*
 * Checks how key codes become the framework's physical and logical key IDs, and how a physical ID
 * is matched to a modifier. PhysicalKey needs only the scancode, while LogicalKey weighs the GLFW
 * key, the scancode and two characters, where the first rule that applies wins. The functions are
 * called without a window, so the tables below hold their whole input.
 */
#include "shell/internal/key_ids.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

namespace tarnwick::internal::keyids {
namespace {

TEST(KeyIdsTest, PhysicalIdsComeFromTheKeyCodeOrTheWebPlane) {
  struct Case {
    int scancode;
    uint64_t physical;
  };
  // A scancode with no known key is added to the base 0x01700000000: 3 gives 0x01700000003, and
  // 255, which is 0xff, gives 0x017000000ff.
  const Case cases[] = {
      {38, 0x00070004},    // keyA
      {9, 0x00070029},     // escape
      {36, 0x00070028},    // enter
      {50, 0x000700e1},    // shiftLeft
      {113, 0x00070050},   // arrowLeft
      {87, 0x00070059},    // numpad1
      {200, 0x00070071},   // f22: the key xdotool borrows for characters outside the layout
      {3, 0x01700000003},  // no key: web plane + code
      {255, 0x017000000ff},
  };
  for (const Case& c : cases) EXPECT_EQ(PhysicalKey(c.scancode), c.physical) << c.scancode;
}

TEST(KeyIdsTest, LogicalIdsFollowTheFrameworksOrderOfRules) {
  struct Case {
    const char* name;
    int key, scancode;
    char32_t unshifted, typed;
    uint64_t logical;
  };
  // The two last resorts add different numbers to 0x01800000000. Without a GLFW code it is the
  // scancode, 200 or 0xc8; with one it is the GLFW code, 161 or 0xa1 for GLFW_KEY_WORLD_1, and
  // scancode 94 is ignored. Characters are lower-cased first, so a typed U+00C9 gives 0xe9.
  const Case cases[] = {
      {"a letter: its lower-case character", GLFW_KEY_A, 38, U'a', U'A', 0x61},
      {"a letter named upper-case", GLFW_KEY_A, 38, U'A', 0, 0x61},
      {"a key of another layout: its character", GLFW_KEY_Q, 24, U'\u00e9', 0, 0xe9},
      {"the apostrophe: its character before the GLFW table", GLFW_KEY_APOSTROPHE, 48, U'\'', 0, 0x27},
      {"a numpad digit: the numpad table first", GLFW_KEY_KP_1, 87, U'1', U'1', 0x00200000231},
      {"Space: no name, the GLFW table", GLFW_KEY_SPACE, 65, 0, U' ', 0x20},
      {"Enter", GLFW_KEY_ENTER, 36, 0, 0, 0x0010000000d},
      {"Escape", GLFW_KEY_ESCAPE, 9, 0, 0, 0x0010000001b},
      {"Backspace", GLFW_KEY_BACKSPACE, 22, 0, 0, 0x00100000008},
      {"Left", GLFW_KEY_LEFT, 113, 0, 0, 0x00100000302},
      {"Left Shift", GLFW_KEY_LEFT_SHIFT, 50, 0, 0, 0x00200000102},
      {"no GLFW code: the typed character", GLFW_KEY_UNKNOWN, 200, 0, U'\u00c9', 0xe9},
      {"no GLFW code, no character: the scancode in the GLFW plane", GLFW_KEY_UNKNOWN, 200, 0, 0, 0x018000000c8},
      {"a GLFW key in no table: the GLFW plane", GLFW_KEY_WORLD_1, 94, 0, 0, 0x018000000a1},
  };
  for (const Case& c : cases) EXPECT_EQ(LogicalKey(c.key, c.scancode, c.unshifted, c.typed), c.logical) << c.name;
}

TEST(KeyIdsTest, ModifiersAreKnownByTheirPhysicalIdOnEitherSide) {
  // The result does not tell the sides apart: 0xe1 and 0xe5, left and right Shift, give the same
  // modifier.
  EXPECT_EQ(ModifierOf(0x000700e1), Modifier::Shift);
  EXPECT_EQ(ModifierOf(0x000700e5), Modifier::Shift);
  EXPECT_EQ(ModifierOf(0x000700e0), Modifier::Control);
  EXPECT_EQ(ModifierOf(0x000700e6), Modifier::Alt);
  EXPECT_EQ(ModifierOf(0x000700e3), Modifier::Super);
  EXPECT_EQ(ModifierOf(0x00070039), Modifier::None) << "Caps Lock is no modifier here";
  EXPECT_EQ(ModifierOf(0x00070004), Modifier::None);
}

}  // namespace
}  // namespace tarnwick::internal::keyids
