/*
 * Feeds short sequences of key callbacks to HeldKeys::Process and compares the key data that comes
 * out, in order, with what the framework should receive. Each table row lists the steps, the
 * expected messages and the keys still held at the end. Steps within a row build on each other,
 * because one HeldKeys record carries the held keys from step to step; rows are independent, since
 * each starts with a new record. The small builder functions keep the expected messages short
 * enough to read beside the steps that cause them.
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

// Stands outside the unnamed namespace because gtest finds PrintTo by argument-dependent lookup,
// which doesn't look into an unnamed one. Without it a failed match would show raw bytes. The ids
// print in hexadecimal, like the constants below, and the stream is set back to decimal
// afterwards.
void PrintTo(const KeyData& d, std::ostream* out) {
  *out << "{type " << static_cast<int>(d.Type) << std::hex << " physical 0x" << d.Physical << " logical 0x" << d.Logical
       << std::dec << " \"" << d.Character << "\"" << (d.Synthesized ? " synthesized" : "") << "}";
}

namespace {

using keyids::Modifier;

// The modifier is passed to Process along with the ids, so two keys with similar ids can still
// count differently. It defaults to None, which lets an ordinary key be written as two numbers.
struct key {
  uint64_t physical, logical;
  Modifier modifier = Modifier::None;
};
constexpr key A{0x00070004, 0x61};
constexpr key ShiftLeft{0x000700e1, 0x00200000102, Modifier::Shift};
constexpr key ShiftRight{0x000700e5, 0x00200000103, Modifier::Shift};
constexpr key ControlLeft{0x000700e0, 0x00200000100, Modifier::Control};
constexpr key AltLeft{0x000700e2, 0x00200000104, Modifier::Alt};
constexpr key MetaLeft{0x000700e3, 0x00200000106, Modifier::Super};
// AltGr and Compose sit on the right Alt key and keep its ids, but set no Alt bit.
constexpr key AltGraph{0x000700e6, 0x00200000105, Modifier::None};
// Caps Lock made a Control key by the keymap: it sets the Control bit.
constexpr key CapsAsControl{0x00070039, 0x00100000104, Modifier::Control};

// One callback. The defaults mean no modifier bits and no text, so a release can be written as
// just its action and key.
struct step {
  int action;
  key k;
  int mods = 0;
  const char* character = "";
};

// Compared field by field with the output, so a press whose step carries text must name the same
// text here.
KeyData down(key k, const char* c = "") {
  return {KeyType::Down, k.physical, k.logical, c, false};
}
KeyData repeat(key k, const char* c = "") {
  return {KeyType::Repeat, k.physical, k.logical, c, false};
}
KeyData up(key k) {
  return {KeyType::Up, k.physical, k.logical, "", false};
}
// A synthesized event carries no text and has its flag set, which sets it apart from the same
// key's real down.
KeyData synthesizedDown(key k) {
  return {KeyType::Down, k.physical, k.logical, "", true};
}
KeyData synthesizedUp(key k) {
  return {KeyType::Up, k.physical, k.logical, "", true};
}
// Sent when an event changes nothing for the framework. Both ids are zero, and the type is Down
// even when the event was a release.
const KeyData empty{KeyType::Down, 0, 0, "", false};

TEST(HeldKeysTest, EachEventKeepsTheFrameworksRecordConsistent) {
  struct Case {
    const char* name;
    std::vector<step> steps;
    std::vector<KeyData> sent;
    // Physical id to the logical id sent with the key's down. Empty when everything pressed,
    // including synthesized modifiers, has been let go.
    std::map<uint64_t, uint64_t> heldAfter;
  };
  // Same physical id as A but logical 0x41 instead of 0x61, as if the key's meaning changed while
  // it was down. The expected repeat and up still carry 0x61, so the pair must be matched by
  // physical id.
  const key relabelled{A.physical, 0x41};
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
      {"AltGr held with no Alt bit stays held until its own release",
       {{GLFW_PRESS, AltGraph, 0}, {GLFW_PRESS, A, 0, "\u00e6"}, {GLFW_RELEASE, A, 0}, {GLFW_RELEASE, AltGraph, 0}},
       {down(AltGraph), down(A, "\u00e6"), up(A), up(AltGraph)},
       {}},
      {"the Alt bit while only AltGr is held: Alt itself is missing",
       {{GLFW_PRESS, AltGraph, 0}, {GLFW_PRESS, A, GLFW_MOD_ALT}},
       {down(AltGraph), synthesizedDown(AltLeft), down(A)},
       {{AltGraph.physical, AltGraph.logical}, {AltLeft.physical, AltLeft.logical}, {A.physical, A.logical}}},
      {"a key the keymap makes a modifier counts as one, and its up comes when the bit clears",
       {{GLFW_PRESS, CapsAsControl, 0}, {GLFW_PRESS, A, GLFW_MOD_CONTROL}, {GLFW_RELEASE, A, 0}},
       {down(CapsAsControl), down(A), synthesizedUp(CapsAsControl), up(A)},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldKeys record;
    std::vector<KeyData> sent;
    for (const step& s : c.steps) {
      // One step may give several messages. When focus is lost, A's release without bits gives
      // two, Left Shift's synthesized up and then A's up; Shift's own release then finds nothing
      // held and gives the empty one.
      std::vector<KeyData> out = record.Process(s.action, s.k.physical, s.k.logical, s.k.modifier, s.mods, s.character);
      // Checked at each step, because the joined list below wouldn't show which step a message
      // came from. ASSERT stops at the first silent step.
      ASSERT_FALSE(out.empty()) << "every raw message needs key data before it";
      sent.insert(sent.end(), out.begin(), out.end());
    }
    // Order counts: a synthesized modifier has to come before the key it applies to.
    EXPECT_THAT(sent, testing::ElementsAreArray(c.sent));
    EXPECT_EQ(record.Held(), c.heldAfter);
  }
}

}  // namespace
}  // namespace tarnwick::internal::heldkeys
