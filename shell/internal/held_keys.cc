#include "shell/internal/held_keys.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>

namespace tarnwick::internal::heldkeys {
namespace {

using keyids::Modifier;

struct ModifierKeys {
  Modifier kind;
  int bit;
  uint64_t leftPhysical, leftLogical;
};

constexpr ModifierKeys modifierKeys[] = {
    {Modifier::Shift, GLFW_MOD_SHIFT, keyids::kPhysicalShiftLeft, keyids::kLogicalShiftLeft},
    {Modifier::Control, GLFW_MOD_CONTROL, keyids::kPhysicalControlLeft, keyids::kLogicalControlLeft},
    {Modifier::Alt, GLFW_MOD_ALT, keyids::kPhysicalAltLeft, keyids::kLogicalAltLeft},
    {Modifier::Super, GLFW_MOD_SUPER, keyids::kPhysicalMetaLeft, keyids::kLogicalMetaLeft},
};

// What the framework ignores: nothing is due, but a raw message follows and must be paired.
const KeyData emptyEvent{};

}  // namespace

std::vector<KeyData> HeldKeys::Process(int action, uint64_t physical, uint64_t logical, Modifier modifier, int mods,
                                       const std::string& character) {
  std::vector<KeyData> out;
  auto found = held_.find(physical);
  synchronizeModifiers(found != held_.end() ? found->second.modifier : modifier, mods, out);
  out.push_back(ownEvent(action, physical, logical, modifier, character));
  return out;
}

std::map<uint64_t, uint64_t> HeldKeys::Held() const {
  std::map<uint64_t, uint64_t> held;
  for (const auto& [physical, key] : held_) held.emplace(physical, key.logical);
  return held;
}

void HeldKeys::synchronizeModifiers(Modifier own, int mods, std::vector<KeyData>& out) {
  for (const ModifierKeys& keys : modifierKeys) {
    // The event's own key changes its modifier; the bits still show the state before it.
    if (keys.kind == own) continue;
    const bool down = (mods & keys.bit) != 0;
    const bool held = std::ranges::any_of(held_, [&](const auto& entry) { return entry.second.modifier == keys.kind; });
    if (down && !held && !held_.contains(keys.leftPhysical)) {
      held_[keys.leftPhysical] = {keys.leftLogical, keys.kind};
      out.push_back({KeyType::Down, keys.leftPhysical, keys.leftLogical, "", true});
    } else if (!down && held) {
      for (auto entry = held_.begin(); entry != held_.end();) {
        if (entry->second.modifier != keys.kind) {
          ++entry;
          continue;
        }
        out.push_back({KeyType::Up, entry->first, entry->second.logical, "", true});
        entry = held_.erase(entry);
      }
    }
  }
}

KeyData HeldKeys::ownEvent(int action, uint64_t physical, uint64_t logical, Modifier modifier,
                           const std::string& character) {
  auto found = held_.find(physical);
  switch (action) {
    case GLFW_PRESS:
      if (found != held_.end()) return emptyEvent;
      held_[physical] = {logical, modifier};
      return {KeyType::Down, physical, logical, character, false};
    case GLFW_REPEAT:
      if (found != held_.end()) return {KeyType::Repeat, physical, found->second.logical, character, false};
      // Held since before the window had the keyboard: the framework first hears of it now.
      held_[physical] = {logical, modifier};
      return {KeyType::Down, physical, logical, character, false};
    case GLFW_RELEASE:
      if (found == held_.end()) return emptyEvent;
      logical = found->second.logical;
      held_.erase(found);
      return {KeyType::Up, physical, logical, "", false};
    default:
      return emptyEvent;
  }
}

}  // namespace tarnwick::internal::heldkeys
