/*
 * Turns each GLFW key event into key data while keeping held_, the map of held keys, in step with
 * what is sent. Process first brings the other modifiers into line with GLFW's bits, then adds the
 * event's own data. Both steps change the map in the same place where they make the event, so one
 * without the other would upset the pairing of later downs and ups.
 */
#include "shell/internal/held_keys.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "shell/internal/key_ids.h"

namespace tarnwick::internal::heldkeys {
namespace {

using keyids::Modifier;

// There is no right logical id: a synthesized down always uses the left key, and a synthesized up
// takes the id from the record.
struct ModifierKeys {
  Modifier kind;
  int bit;
  uint64_t leftPhysical, leftLogical, rightPhysical;
};

constexpr ModifierKeys modifierKeys[] = {
    {Modifier::Shift, GLFW_MOD_SHIFT, keyids::kPhysicalShiftLeft, keyids::kLogicalShiftLeft,
     keyids::kPhysicalShiftRight},
    {Modifier::Control, GLFW_MOD_CONTROL, keyids::kPhysicalControlLeft, keyids::kLogicalControlLeft,
     keyids::kPhysicalControlRight},
    {Modifier::Alt, GLFW_MOD_ALT, keyids::kPhysicalAltLeft, keyids::kLogicalAltLeft, keyids::kPhysicalAltRight},
    {Modifier::Super, GLFW_MOD_SUPER, keyids::kPhysicalMetaLeft, keyids::kLogicalMetaLeft, keyids::kPhysicalMetaRight},
};

// What the framework ignores: nothing is due, but a raw message follows and must be paired.
const KeyData emptyEvent{};

}  // namespace

std::vector<KeyData> HeldKeys::Process(int action, uint64_t physical, uint64_t logical, int mods,
                                       const std::string& character) {
  std::vector<KeyData> out;
  // Modifiers go first so that the framework knows of them before the key they affect. With an
  // empty record, a press of A with the Shift bit set gives a synthesized left Shift down, then A
  // down.
  synchronizeModifiers(physical, mods, out);
  out.push_back(ownEvent(action, physical, logical, character));
  return out;
}

void HeldKeys::synchronizeModifiers(uint64_t physical, int mods, std::vector<KeyData>& out) {
  const Modifier own = keyids::ModifierOf(physical);
  for (const ModifierKeys& keys : modifierKeys) {
    // The event's own key changes its modifier; the bits still show the state before it.
    if (keys.kind == own) continue;
    const bool down = (mods & keys.bit) != 0;
    // Either side counts as held, because the bit does not tell left from right: with right Shift
    // recorded and the bit set, nothing is synthesized.
    const bool held = held_.contains(keys.leftPhysical) || held_.contains(keys.rightPhysical);
    if (down && !held) {
      held_[keys.leftPhysical] = keys.leftLogical;
      out.push_back({KeyType::Down, keys.leftPhysical, keys.leftLogical, "", true});
    } else if (!down && held) {
      // A clear bit means neither side is down, so both are released if recorded.
      for (uint64_t side : {keys.leftPhysical, keys.rightPhysical}) {
        auto found = held_.find(side);
        if (found == held_.end()) continue;
        out.push_back({KeyType::Up, side, found->second, "", true});
        held_.erase(found);
      }
    }
  }
}

KeyData HeldKeys::ownEvent(int action, uint64_t physical, uint64_t logical, const std::string& character) {
  auto found = held_.find(physical);
  switch (action) {
    case GLFW_PRESS:
      if (found != held_.end()) return emptyEvent;
      held_[physical] = logical;
      return {KeyType::Down, physical, logical, character, false};
    case GLFW_REPEAT:
      // The id from the down is sent, not the one passed in, which may differ if the layout
      // changed during the press.
      if (found != held_.end()) return {KeyType::Repeat, physical, found->second, character, false};
      // Held since before the window had the keyboard: the framework first hears of it now.
      held_[physical] = logical;
      return {KeyType::Down, physical, logical, character, false};
    case GLFW_RELEASE:
      if (found == held_.end()) return emptyEvent;
      logical = found->second;
      held_.erase(found);
      return {KeyType::Up, physical, logical, "", false};
    default:
      return emptyEvent;
  }
}

}  // namespace tarnwick::internal::heldkeys
