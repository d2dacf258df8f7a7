// The record of the keys held down, kept as the framework keeps its own, and
// the key data that one GLFW key event makes against it.
//
// The framework asserts on a down for a key it holds and an up for one it does
// not, and wants one logical id for a whole press. So a down of a held key and
// an up of a key not held become empty events (physical and logical 0); a
// repeat and an up carry the logical id recorded at the down; and where GLFW's
// modifier bits say Shift, Control, Alt or Super is held and the record does
// not (or the other way round), the left key's down (or the held keys' ups) is
// synthesized first. Which modifier a key is comes with its down, from what the
// key means: AltGr and Compose sit on the right Alt key but set no Alt bit, so
// they are no Alt and are never synthesized away. The lock bits are left alone.
//
// Thread rule: a plain value; the shell keeps one on the main thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "shell/internal/key_ids.h"

namespace tarnwick::internal::heldkeys {

// The engine's key event types.
enum class KeyType : int32_t { Up = 1, Down = 2, Repeat = 3 };

struct KeyData {
  KeyType Type = KeyType::Down;
  uint64_t Physical = 0;
  uint64_t Logical = 0;
  std::string Character;  // UTF-8; empty when the event types nothing
  bool Synthesized = false;

  friend bool operator==(const KeyData&, const KeyData&) = default;
};

class HeldKeys {
 public:
  // The key data of one GLFW key event: action and modifier bits as GLFW gives
  // them (the bits are the state before the event); modifier is which of the
  // bits' modifiers the key is. A held key keeps the logical id and modifier of
  // its down. Synthesized modifier events come first; the last element is
  // always the event's own, so the result is never empty.
  std::vector<KeyData> Process(int action, uint64_t physical, uint64_t logical, keyids::Modifier modifier, int mods,
                               const std::string& character);

  bool Holds(uint64_t physical) const { return held_.contains(physical); }
  // Physical id to logical id of every key held now.
  std::map<uint64_t, uint64_t> Held() const;

 private:
  struct heldKey {
    uint64_t logical;
    keyids::Modifier modifier;
  };

  void synchronizeModifiers(keyids::Modifier own, int mods, std::vector<KeyData>& out);
  KeyData ownEvent(int action, uint64_t physical, uint64_t logical, keyids::Modifier modifier,
                   const std::string& character);

  std::map<uint64_t, heldKey> held_;
};

}  // namespace tarnwick::internal::heldkeys
