// What the keys of one keymap mean in one group, as the key ids need it: the
// character that names a printable key, and which of GLFW's modifiers a key is.
//
// Shortcuts are bound to the logical keys a-z and 0-9, so every layout must reach
// each of them. A key of the main writing block whose first or second level is a
// Latin letter or a digit is named by it (the first level first): AZERTY's digit
// row gives the digits with or without Shift. A letter or digit that no key
// reaches then goes to its key on the US layout, when that key reaches none
// itself: on Russian, Greek or Hebrew every letter key gives its US letter.
// Every other key is named by what it types at the first level, a dead key by its
// spacing accent.
//
// Thread rule: a plain value, built and read on one thread at a time.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdint>

#include "shell/internal/key_ids.h"

namespace tarnwick::internal::keyboardlayout {

class KeyboardLayout {
 public:
  // Knows no key: every key is named by nothing and is no modifier.
  KeyboardLayout() = default;
  // The meaning of every key of keymap in the group that state has now.
  KeyboardLayout(xkb_keymap* keymap, xkb_state* state);

  // The character that names the key with this X key code, lower-case; 0 for a
  // key that types nothing at its first level and reaches no letter or digit.
  char32_t Character(int keycode) const;
  // The modifier of GLFW's bits that the key is, by the keysym of its first level:
  // AltGr (ISO_Level3_Shift) and Compose (Multi_key) are none.
  keyids::Modifier ModifierOf(int keycode) const;

 private:
  static constexpr int keycodes = 256;  // X key codes are 8 to 255
  std::array<char32_t, keycodes> characters_{};
  std::array<keyids::Modifier, keycodes> modifiers_{};
};

// Where the layout of the key being handled comes from: the X server's keyboard
// in the shell, a fixed keymap in tests.
class LayoutSource {
 public:
  virtual ~LayoutSource() = default;
  // The layout as it stands, with every keymap and group change made before the
  // key being handled taken in.
  virtual const KeyboardLayout& CurrentLayout() = 0;
};

// The spacing accent of a dead keysym; 0 for any other keysym.
char32_t DeadKeyCharacter(xkb_keysym_t keysym);

}  // namespace tarnwick::internal::keyboardlayout
