/*
 * Feeds sequences of key events to HeldKeys and compares both the key data it gives out and the
 * keys it holds afterwards. Process takes one event with its modifier bits and returns one or more
 * KeyData, putting synthesized modifier events before the event's own. Its record maps physical to
 * logical IDs and carries over from one event to the next, so the order of the steps decides the
 * result. The small helpers build the expected data, and one loop runs the whole table.
 */
#include "shell/internal/held_keys.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <vector>

namespace tarnwick::internal::heldkeys {

// GoogleTest finds this by argument-dependent lookup, which does not look into an unnamed
// namespace, so it stands outside the one below. Hex output stays switched on in a stream until it
// is reset, hence the return to decimal.
void PrintTo(const KeyData& d, std::ostream* out) {
  *out << "{type " << static_cast<int>(d.Type) << std::hex << " physical 0x" << d.Physical << " logical 0x" << d.Logical
       << std::dec << " \"" << d.Character << "\"" << (d.Synthesized ? " synthesized" : "") << "}";
}

namespace {

struct key {
  uint64_t physical, logical;
};
constexpr key A{0x00070004, 0x61};
constexpr key ShiftLeft{0x000700e1, 0x00200000102};
constexpr key ShiftRight{0x000700e5, 0x00200000103};
constexpr key ControlLeft{0x000700e0, 0x00200000100};
constexpr key AltLeft{0x000700e2, 0x00200000104};
constexpr key MetaLeft{0x000700e3, 0x00200000106};

// One event as Process receives it; a step that leaves out the last two fields has no modifier
// bits and no character.
struct step {
  int action;
  key k;
  int mods = 0;
  const char* character = "";
};

KeyData down(key k, const char* c = "") {
  return {KeyType::Down, k.physical, k.logical, c, false};
}
KeyData repeat(key k, const char* c = "") {
  return {KeyType::Repeat, k.physical, k.logical, c, false};
}
// Takes no character, because key data for a release is expected to carry none.
KeyData up(key k) {
  return {KeyType::Up, k.physical, k.logical, "", false};
}
// Synthesized events are told apart by the last field alone, so a modifier event made up from the
// bits can't pass for a real one in the comparison.
KeyData synthesizedDown(key k) {
  return {KeyType::Down, k.physical, k.logical, "", true};
}
KeyData synthesizedUp(key k) {
  return {KeyType::Up, k.physical, k.logical, "", true};
}
// Stands for an event that changes nothing in the record: a down with both IDs zero. It is sent
// because each event must yield some key data.
const KeyData empty{KeyType::Down, 0, 0, "", false};

TEST(HeldKeysTest, EachEventKeepsTheFrameworksRecordConsistent) {
  struct Case {
    const char* name;
    std::vector<step> steps;
    std::vector<KeyData> sent;
    std::map<uint64_t, uint64_t> heldAfter;
  };
  // The same physical key under another logical ID, 0x41 in place of 0x61. The record keeps 0x61
  // from the down, so the repeat and the up must carry that.
  const key relabelled{A.physical, 0x41};
  // In the focus case four steps give five entries. The release of A comes with clear bits, so
  // Shift's up is synthesized before A's own. Shift is then no longer held, and its own release a
  // step later yields the empty data.
  const Case cases[] = {
      {"a press, a repeat and the release",
       {{GLFW_PRESS, A, 0, "a"}, {GLFW_REPEAT, A, 0, "a"}, {GLFW_RELEASE, A}},
       {down(A, "a"), repeat(A, "a"), up(A)},
       {}},
      {"repeat and up carry the logical id of the down",
       {{GLFW_PRESS, A}, {GLFW_REPEAT, relabelled}, {GLFW_RELEASE, relabelled}},
       {down(A), repeat(A), up(A)},
       {}},
      {"a second down of a held key is empty",
       {{GLFW_PRESS, A}, {GLFW_PRESS, A}},
       {down(A), empty},
       {{A.physical, A.logical}}},
      {"an up of a key not held is empty", {{GLFW_RELEASE, A}}, {empty}, {}},
      {"a repeat of a key not held is its down", {{GLFW_REPEAT, A, 0, "a"}}, {down(A, "a")}, {{A.physical, A.logical}}},
      {"Shift in the bits but not held: its left key's down first, its up once the bits clear",
       {{GLFW_PRESS, A, GLFW_MOD_SHIFT, "A"}, {GLFW_RELEASE, A, 0}},
       {synthesizedDown(ShiftLeft), down(A, "A"), synthesizedUp(ShiftLeft), up(A)},
       {}},
      {"a modifier's own event is left out of its check",
       {{GLFW_PRESS, ShiftLeft, 0}, {GLFW_RELEASE, ShiftLeft, GLFW_MOD_SHIFT}},
       {down(ShiftLeft), up(ShiftLeft)},
       {}},
      {"Right Shift held while the bits are clear: its up is synthesized",
       {{GLFW_PRESS, ShiftRight, 0}, {GLFW_PRESS, A, 0}},
       {down(ShiftRight), synthesizedUp(ShiftRight), down(A)},
       {{A.physical, A.logical}}},
      {"lock bits synthesize nothing",
       {{GLFW_PRESS, A, GLFW_MOD_CAPS_LOCK | GLFW_MOD_NUM_LOCK}},
       {down(A)},
       {{A.physical, A.logical}}},
      {"Control, Alt and Super in the bits",
       {{GLFW_PRESS, A, GLFW_MOD_CONTROL | GLFW_MOD_ALT | GLFW_MOD_SUPER}},
       {synthesizedDown(ControlLeft), synthesizedDown(AltLeft), synthesizedDown(MetaLeft), down(A)},
       {{ControlLeft.physical, ControlLeft.logical},
        {AltLeft.physical, AltLeft.logical},
        {MetaLeft.physical, MetaLeft.logical},
        {A.physical, A.logical}}},
      // GLFW releases every key it holds, with no bits, when the window loses
      // the keyboard; the real releases then happen elsewhere.
      {"keys held while the window loses focus",
       {{GLFW_PRESS, ShiftLeft, 0},
        {GLFW_PRESS, A, GLFW_MOD_SHIFT, "A"},
        {GLFW_RELEASE, A, 0},
        {GLFW_RELEASE, ShiftLeft, 0}},
       {down(ShiftLeft), down(A, "A"), synthesizedUp(ShiftLeft), up(A), empty},
       {}},
      {"a key pressed elsewhere and released here", {{GLFW_RELEASE, A, 0}}, {empty}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new record for each case, so no key stays held from the case before.
    HeldKeys record;
    std::vector<KeyData> sent;
    for (const step& s : c.steps) {
      std::vector<KeyData> out = record.Process(s.action, s.k.physical, s.k.logical, s.mods, s.character);
      ASSERT_FALSE(out.empty()) << "every raw message needs key data before it";
      // The results of all steps are joined in order, so a synthesized event on the wrong side of
      // its key fails the comparison.
      sent.insert(sent.end(), out.begin(), out.end());
    }
    EXPECT_THAT(sent, testing::ElementsAreArray(c.sent));
    // Checked separately because the sent data could be right while a key is left in the record,
    // which would spoil later events.
    EXPECT_EQ(record.Held(), c.heldAfter);
  }
}

}  // namespace
}  // namespace tarnwick::internal::heldkeys
