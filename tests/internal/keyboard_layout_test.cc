#include "shell/internal/keyboard_layout.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/keymap.h"

namespace tarnwick::internal::keyboardlayout {
namespace {

using keyids::Modifier;
using support::Keymap;

TEST(KeyboardLayoutTest, EveryLayoutReachesTheLettersAndDigitsAndNamesItsOtherKeysByWhatTheyType) {
  struct Case {
    const char* layouts;
    const char* variants;
    unsigned group;
    // XKB key names, each with the character that names the key.
    std::vector<std::pair<const char*, char32_t>> keys;
  };
  const Case cases[] = {
      {"us", "", 0, {{"AD01", U'q'}, {"AC01", U'a'}, {"AE01", U'1'}, {"AE10", U'0'}, {"AC10", U';'}, {"TLDE", U'`'}}},
      // AZERTY: the digits are on the second level, the letters where the layout has them.
      {"fr",
       "",
       0,
       {{"AE01", U'1'},
        {"AE02", U'2'},
        {"AE09", U'9'},
        {"AE10", U'0'},
        {"AD01", U'a'},
        {"AD02", U'z'},
        {"AC01", U'q'},
        {"AC10", U'm'},
        {"AB01", U'w'},
        {"AB07", U','},
        {"AD11", U'^'}}},
      // QWERTZ: y and z swap; the digits and the dead accents.
      {"de",
       "",
       0,
       {{"AD06", U'z'}, {"AB01", U'y'}, {"AE01", U'1'}, {"AC10", U'\u00f6'}, {"TLDE", U'^'}, {"AE12", U'\u00b4'}}},
      {"us", "intl", 0, {{"AC01", U'a'}, {"AC11", U'\u00b4'}, {"TLDE", U'`'}, {"AE06", U'6'}}},
      // No Latin letter on the layout: each letter key gives its US letter, the rest what they type.
      {"ru",
       "",
       0,
       {{"AD01", U'q'}, {"AB03", U'c'}, {"AB04", U'v'}, {"AE01", U'1'}, {"AC10", U'\u0436'}, {"TLDE", U'\u0451'}}},
      {"gr", "", 0, {{"AD01", U'q'}, {"AD02", U'w'}, {"AB03", U'c'}, {"AC01", U'a'}, {"AC10", U'\u00b4'}}},
      {"il", "", 0, {{"AD01", U'q'}, {"AB03", U'c'}, {"AB02", U'x'}, {"AC01", U'a'}, {"AB01", U'z'}}},
      {"us,ru", "", 0, {{"AD01", U'q'}, {"AC10", U';'}}},
      {"us,ru", "", 1, {{"AD01", U'q'}, {"AB03", U'c'}, {"AC10", U'\u0436'}, {"AB10", U'.'}}},
      // Keys outside the main block are named by what they type; those that type nothing by nothing.
      {"us", "", 0, {{"SPCE", U' '}, {"RTRN", 0}, {"BKSP", 0}, {"TAB", 0}, {"ESC", 0}, {"LFSH", 0}, {"UP", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layouts) + "(" + c.variants + ") group " + std::to_string(c.group));
    Keymap keymap(c.layouts, c.variants, "", c.group);
    ASSERT_TRUE(keymap.Loaded());
    const KeyboardLayout layout = keymap.Layout();
    for (const auto& [name, character] : c.keys) {
      EXPECT_EQ(static_cast<uint32_t>(layout.Character(keymap.Keycode(name))), static_cast<uint32_t>(character))
          << name;
    }
  }
}

TEST(KeyboardLayoutTest, EveryLetterAndDigitIsReachedByExactlyOneKey) {
  // On every layout, a-z and 0-9 are each reached, and by exactly the keys of the main block that reach them.
  for (const char* layouts : {"us", "fr", "de", "ru", "gr", "il", "us,ru"}) {
    SCOPED_TRACE(layouts);
    Keymap keymap(layouts, "", "", std::string(layouts) == "us,ru" ? 1 : 0);
    ASSERT_TRUE(keymap.Loaded());
    const KeyboardLayout layout = keymap.Layout();
    std::string reached;
    for (int keycode = 8; keycode < 256; ++keycode) {
      const char32_t c = layout.Character(keycode);
      if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) reached += static_cast<char>(c);
    }
    std::sort(reached.begin(), reached.end());
    EXPECT_EQ(reached, "0123456789abcdefghijklmnopqrstuvwxyz");
  }
}

TEST(KeyboardLayoutTest, ModifiersAreKnownByWhatTheKeyMeans) {
  struct Case {
    const char* layouts;
    const char* options;
    const char* key;
    Modifier modifier;
  };
  const Case cases[] = {
      {"us", "", "LFSH", Modifier::Shift},
      {"us", "", "RTSH", Modifier::Shift},
      {"us", "", "LCTL", Modifier::Control},
      {"us", "", "LALT", Modifier::Alt},
      {"us", "", "RALT", Modifier::Alt},
      {"us", "", "LWIN", Modifier::Super},
      {"us", "", "AC01", Modifier::None},
      // AltGr (ISO_Level3_Shift) on the right Alt key's code is no Alt.
      {"de", "", "RALT", Modifier::None},
      {"us", "lv3:ralt_switch", "RALT", Modifier::None},
      // Nor is Compose.
      {"us", "compose:ralt", "RALT", Modifier::None},
      // Caps Lock made a Control key.
      {"us", "ctrl:nocaps", "CAPS", Modifier::Control},
      {"us", "", "CAPS", Modifier::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layouts) + " " + c.options + " " + c.key);
    Keymap keymap(c.layouts, "", c.options);
    ASSERT_TRUE(keymap.Loaded());
    EXPECT_EQ(keymap.Layout().ModifierOf(keymap.Keycode(c.key)), c.modifier);
  }
}

TEST(KeyboardLayoutTest, DeadKeysAreNamedByTheirSpacingAccent) {
  EXPECT_EQ(DeadKeyCharacter(XKB_KEY_dead_circumflex), U'^');
  EXPECT_EQ(DeadKeyCharacter(XKB_KEY_dead_acute), U'\u00b4');
  EXPECT_EQ(DeadKeyCharacter(XKB_KEY_dead_diaeresis), U'\u00a8');
  EXPECT_EQ(DeadKeyCharacter(XKB_KEY_a), 0u);
}

TEST(KeyboardLayoutTest, KeyCodesOutsideTheRangeAreNoKey) {
  const KeyboardLayout layout = Keymap("us").Layout();
  EXPECT_EQ(layout.Character(-1), 0u);
  EXPECT_EQ(layout.Character(256), 0u);
  EXPECT_EQ(layout.ModifierOf(9999), Modifier::None);
}

}  // namespace
}  // namespace tarnwick::internal::keyboardlayout
