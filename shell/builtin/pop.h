// What the platform plugin does to the main window when the framework asks to
// leave the application ("SystemNavigator.pop"). Plain values; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick {

// A signed machine word, so a value from outside the four names still fits and
// is refused by the platform plugin instead of being undefined.
enum popBehavior : std::intptr_t {
  PopBehaviorNone = 0,     // nothing happens
  PopBehaviorHide = 1,     // the main window is hidden
  PopBehaviorIconify = 2,  // the main window is iconified
  PopBehaviorClose = 3,    // the main window is marked to close, which ends the main loop
};

// The type's name as failure texts spell it.
inline constexpr std::string_view popBehaviorTypeName = "tarnwick::popBehavior";

}  // namespace tarnwick
