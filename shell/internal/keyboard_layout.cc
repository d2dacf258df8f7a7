#include "shell/internal/keyboard_layout.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <optional>
#include <string_view>

namespace tarnwick::internal::keyboardlayout {
namespace {

using keyids::Modifier;

// The keys of the US rows (digits, letters, punctuation) by their XKB names,
// with the letter or digit each has on the US layout (0 for punctuation).
struct mainBlockKey {
  const char* name;
  char32_t us;
};
constexpr mainBlockKey mainBlock[] = {
    {"TLDE", 0},    {"AE01", U'1'}, {"AE02", U'2'}, {"AE03", U'3'}, {"AE04", U'4'}, {"AE05", U'5'}, {"AE06", U'6'},
    {"AE07", U'7'}, {"AE08", U'8'}, {"AE09", U'9'}, {"AE10", U'0'}, {"AE11", 0},    {"AE12", 0},    {"AD01", U'q'},
    {"AD02", U'w'}, {"AD03", U'e'}, {"AD04", U'r'}, {"AD05", U't'}, {"AD06", U'y'}, {"AD07", U'u'}, {"AD08", U'i'},
    {"AD09", U'o'}, {"AD10", U'p'}, {"AD11", 0},    {"AD12", 0},    {"AC01", U'a'}, {"AC02", U's'}, {"AC03", U'd'},
    {"AC04", U'f'}, {"AC05", U'g'}, {"AC06", U'h'}, {"AC07", U'j'}, {"AC08", U'k'}, {"AC09", U'l'}, {"AC10", 0},
    {"AC11", 0},    {"BKSL", 0},    {"AB01", U'z'}, {"AB02", U'x'}, {"AB03", U'c'}, {"AB04", U'v'}, {"AB05", U'b'},
    {"AB06", U'n'}, {"AB07", U'm'}, {"AB08", 0},    {"AB09", 0},    {"AB10", 0},
};

// The keysyms of dead keys and the spacing accents GLFW names them by.
struct deadKey {
  xkb_keysym_t keysym;
  char32_t accent;
};
constexpr deadKey deadKeys[] = {
    {XKB_KEY_dead_grave, U'`'},
    {XKB_KEY_dead_acute, U'\u00b4'},
    {XKB_KEY_dead_circumflex, U'^'},
    {XKB_KEY_dead_tilde, U'~'},
    {XKB_KEY_dead_macron, U'\u00af'},
    {XKB_KEY_dead_breve, U'\u02d8'},
    {XKB_KEY_dead_abovedot, U'\u02d9'},
    {XKB_KEY_dead_diaeresis, U'\u00a8'},
    {XKB_KEY_dead_abovering, U'\u02da'},
    {XKB_KEY_dead_doubleacute, U'\u02dd'},
    {XKB_KEY_dead_caron, U'\u02c7'},
    {XKB_KEY_dead_cedilla, U'\u00b8'},
    {XKB_KEY_dead_ogonek, U'\u02db'},
    {XKB_KEY_dead_iota, U'\u037a'},
    {XKB_KEY_dead_voiced_sound, U'\u309b'},
    {XKB_KEY_dead_semivoiced_sound, U'\u309c'},
    {XKB_KEY_dead_stroke, U'/'},
    {XKB_KEY_dead_abovecomma, U'\u02bc'},
    {XKB_KEY_dead_abovereversedcomma, U'\u02bd'},
    {XKB_KEY_dead_doublegrave, U'\u02f5'},
    {XKB_KEY_dead_belowring, U'\u02f3'},
    {XKB_KEY_dead_belowmacron, U'\u02cd'},
    {XKB_KEY_dead_belowcircumflex, U'\ua788'},
    {XKB_KEY_dead_belowtilde, U'\u02f7'},
    {XKB_KEY_dead_belowcomma, U','},
    {XKB_KEY_dead_currency, U'\u00a4'},
    {XKB_KEY_dead_a, U'a'},
    {XKB_KEY_dead_A, U'A'},
    {XKB_KEY_dead_e, U'e'},
    {XKB_KEY_dead_E, U'E'},
    {XKB_KEY_dead_i, U'i'},
    {XKB_KEY_dead_I, U'I'},
    {XKB_KEY_dead_o, U'o'},
    {XKB_KEY_dead_O, U'O'},
    {XKB_KEY_dead_u, U'u'},
    {XKB_KEY_dead_U, U'U'},
    {XKB_KEY_dead_small_schwa, U'\u0259'},
    {XKB_KEY_dead_capital_schwa, U'\u018f'},
    {XKB_KEY_dead_greek, U'\u00b5'},
};

// The keysym of one level of a key in its layout; NoSymbol where the level holds none or several.
xkb_keysym_t keysymAt(xkb_keymap* keymap, xkb_keycode_t keycode, xkb_layout_index_t layout, xkb_level_index_t level) {
  const xkb_keysym_t* syms = nullptr;
  if (xkb_keymap_key_get_syms_by_level(keymap, keycode, layout, level, &syms) != 1) return XKB_KEY_NoSymbol;
  return syms[0];
}

// What a keysym types; control characters type nothing a key could be named by.
char32_t typed(xkb_keysym_t keysym) {
  const char32_t character = xkb_keysym_to_utf32(keysym);
  if (character < 0x20 || (character >= 0x7f && character < 0xa0)) return 0;
  return character;
}

// A Latin letter (lower-cased) or a digit: what every layout must reach.
std::optional<char32_t> goal(char32_t character) {
  if (character >= U'a' && character <= U'z') return character;
  if (character >= U'A' && character <= U'Z') return character - U'A' + U'a';
  if (character >= U'0' && character <= U'9') return character;
  return std::nullopt;
}

Modifier modifierOf(xkb_keysym_t keysym) {
  switch (keysym) {
    case XKB_KEY_Shift_L:
    case XKB_KEY_Shift_R:
      return Modifier::Shift;
    case XKB_KEY_Control_L:
    case XKB_KEY_Control_R:
      return Modifier::Control;
    case XKB_KEY_Alt_L:
    case XKB_KEY_Alt_R:
    case XKB_KEY_Meta_L:
    case XKB_KEY_Meta_R:
      return Modifier::Alt;
    case XKB_KEY_Super_L:
    case XKB_KEY_Super_R:
    case XKB_KEY_Hyper_L:
    case XKB_KEY_Hyper_R:
      return Modifier::Super;
    default:
      return Modifier::None;
  }
}

char32_t lowerCase(char32_t character) {
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(character)));
}

}  // namespace

KeyboardLayout::KeyboardLayout(xkb_keymap* keymap, xkb_state* state) {
  const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), keycodes - 1);
  for (xkb_keycode_t keycode = xkb_keymap_min_keycode(keymap); keycode <= last; ++keycode) {
    const xkb_layout_index_t layout = xkb_state_key_get_layout(state, keycode);
    if (layout == XKB_LAYOUT_INVALID) continue;
    const xkb_keysym_t keysym = keysymAt(keymap, keycode, layout, 0);
    const char32_t character = typed(keysym);
    characters_[keycode] = lowerCase(character != 0 ? character : DeadKeyCharacter(keysym));
    modifiers_[keycode] = modifierOf(keysym);
  }

  // The letters and digits the main block's keys reach at their first two levels.
  std::array<bool, keycodes> namedByGoal{};
  std::array<bool, 128> reached{};
  for (const mainBlockKey& key : mainBlock) {
    const xkb_keycode_t keycode = xkb_keymap_key_by_name(keymap, key.name);
    if (keycode == XKB_KEYCODE_INVALID || keycode >= keycodes) continue;
    const xkb_layout_index_t layout = xkb_state_key_get_layout(state, keycode);
    if (layout == XKB_LAYOUT_INVALID) continue;
    for (xkb_level_index_t level : {0u, 1u}) {
      if (auto reachable = goal(typed(keysymAt(keymap, keycode, layout, level)))) {
        characters_[keycode] = *reachable;
        namedByGoal[keycode] = true;
        reached[*reachable] = true;
        break;
      }
    }
  }
  // Those no key reaches go to their US key, unless that key reaches one itself.
  for (const mainBlockKey& key : mainBlock) {
    if (key.us == 0 || reached[key.us]) continue;
    const xkb_keycode_t keycode = xkb_keymap_key_by_name(keymap, key.name);
    if (keycode == XKB_KEYCODE_INVALID || keycode >= keycodes || namedByGoal[keycode]) continue;
    characters_[keycode] = key.us;
  }
}

char32_t KeyboardLayout::Character(int keycode) const {
  if (keycode < 0 || keycode >= keycodes) return 0;
  return characters_[static_cast<size_t>(keycode)];
}

keyids::Modifier KeyboardLayout::ModifierOf(int keycode) const {
  if (keycode < 0 || keycode >= keycodes) return Modifier::None;
  return modifiers_[static_cast<size_t>(keycode)];
}

char32_t DeadKeyCharacter(xkb_keysym_t keysym) {
  for (const deadKey& dead : deadKeys) {
    if (dead.keysym == keysym) return dead.accent;
  }
  return 0;
}

}  // namespace tarnwick::internal::keyboardlayout
