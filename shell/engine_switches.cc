/*
 * Looks up a count, then that many numbered variables, through the caller's function, and builds
 * one switch from each value, giving up at the first bad one.
 */
#include "shell/engine_switches.h"

#include <charconv>
#include <string_view>

#include "shell/internal/log.h"

namespace tarnwick {

// More than any debug run hands over; a count beyond it is a mistake, not a list.
constexpr int kMostSwitches = 1000;

Expected<std::vector<std::string>> EngineSwitches(const std::function<const char*(const char*)>& getenv) {
  const char* countText = getenv("FLUTTER_ENGINE_SWITCHES");
  if (countText == nullptr) return std::vector<std::string>{};
  const std::string_view text(countText);
  int count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  // from_chars stops after the digits without an error, so "3x" is caught only by end falling
  // short of the text; " 3" and a number too big for int set error.
  if (error != std::errc{} || end != text.data() + text.size() || count < 1 || count > kMostSwitches) {
    return Fail("FLUTTER_ENGINE_SWITCHES is \"" + internal::log::Foreign(text) + "\", not a count from 1 to " +
                std::to_string(kMostSwitches));
  }
  std::vector<std::string> switches;
  switches.reserve(static_cast<size_t>(count));
  // Names count from 1: a count of 2 reads _1 and _2, and a _3 is ignored.
  for (int k = 1; k <= count; ++k) {
    const std::string name = "FLUTTER_ENGINE_SWITCH_" + std::to_string(k);
    const char* value = getenv(name.c_str());
    if (value == nullptr)
      return Fail(name + " is not set, though FLUTTER_ENGINE_SWITCHES is " + internal::log::Foreign(text));
    switches.push_back("--" + std::string(value));
  }
  return switches;
}

}  // namespace tarnwick
