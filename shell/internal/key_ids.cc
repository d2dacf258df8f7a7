#include "shell/internal/key_ids.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <optional>
#include <span>

namespace tarnwick::internal::keyids {
namespace {

constexpr int glfwKeyUnknown = -1;

// lower_bound stops at the first code not below the wanted one, which may be a larger one: with
// codes 8 and 10, a search for 9 lands on 10, and the equality test turns that into no result.
std::optional<uint64_t> find(std::span<const KeyIdEntry> table, int code) {
  auto found = std::lower_bound(table.begin(), table.end(), code,
                                [](const KeyIdEntry& entry, int wanted) { return entry.code < wanted; });
  if (found == table.end() || found->code != code) return std::nullopt;
  return found->id;
}

// Letters are known to the framework by their lower-case character.
uint64_t characterKey(char32_t character) {
  return kUnicodePlane | static_cast<uint32_t>(u_tolower(static_cast<UChar32>(character)));
}

// The generated tables must stay sorted for the binary search above.
constexpr bool sorted(std::span<const KeyIdEntry> table) {
  return std::is_sorted(table.begin(), table.end(),
                        [](const KeyIdEntry& a, const KeyIdEntry& b) { return a.code < b.code; });
}
static_assert(sorted(kXkbToPhysical) && sorted(kGlfwToLogical) && sorted(kGlfwNumpadToLogical));

}  // namespace

uint64_t PhysicalKey(int scancode) {
  if (auto id = find(kXkbToPhysical, scancode)) return *id;
  return kWebPlane + static_cast<uint32_t>(scancode);
}

uint64_t LogicalKey(int glfwKey, int scancode, char32_t named, char32_t typed) {
  if (auto id = find(kGlfwNumpadToLogical, glfwKey)) return *id;
  if (named != 0) return characterKey(named);
  if (auto id = find(kGlfwToLogical, glfwKey)) return *id;
  if (glfwKey == glfwKeyUnknown) {
    if (typed != 0) return characterKey(typed);
    return kGlfwPlane | (static_cast<uint32_t>(scancode) & kValueMask);
  }
  return kGlfwPlane | (static_cast<uint32_t>(glfwKey) & kValueMask);
}

Modifier ModifierOf(uint64_t physical) {
  switch (physical) {
    case kPhysicalShiftLeft:
    case kPhysicalShiftRight:
      return Modifier::Shift;
    case kPhysicalControlLeft:
    case kPhysicalControlRight:
      return Modifier::Control;
    case kPhysicalAltLeft:
    case kPhysicalAltRight:
      return Modifier::Alt;
    case kPhysicalMetaLeft:
    case kPhysicalMetaRight:
      return Modifier::Super;
    default:
      return Modifier::None;
  }
}

}  // namespace tarnwick::internal::keyids
