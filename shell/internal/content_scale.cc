/*
 * Reads Xft.dpi out of an X resource string and turns it into a scale, where 96 dots per inch is
 * 1.0. Absent resources or an absent entry give 1.0 as well, while an entry whose text is not a
 * number in range is a failure, so that a bad setting is told apart from a missing one.
 */
#include "shell/internal/content_scale.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

#include "shell/internal/log.h"

namespace tarnwick::internal::content_scale {
namespace {

constexpr double baseDpi = 96;

struct databaseDestroyer {
  void operator()(XrmDatabase database) const { XrmDestroyDatabase(database); }
};

// Xft.dpi as the resource manager gives it (the class Xft.Dpi matches too, as GLFW asks).
std::optional<std::string> xftDpi(const std::string& resources) {
  XrmInitialize();
  std::unique_ptr<_XrmHashBucketRec, databaseDestroyer> database(XrmGetStringDatabase(resources.c_str()));
  if (!database) return std::nullopt;
  char* type = nullptr;
  XrmValue value{};
  if (!XrmGetResource(database.get(), "Xft.dpi", "Xft.Dpi", &type, &value) || type == nullptr ||
      std::strcmp(type, "String") != 0 || value.addr == nullptr) {
    return std::nullopt;
  }
  // value.addr points into the database, which is destroyed on return, hence the copy.
  return std::string(value.addr);
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

Expected<double> FromResources(const std::optional<std::string>& resources) {
  if (!resources) return 1.0;
  const std::optional<std::string> text = xftDpi(*resources);
  if (!text) return 1.0;
  const std::string_view number = trimmed(*text);
  double dpi = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), dpi);
  // from_chars stops at the first character it cannot use, so 120x parses as 120 and only the end
  // check rejects it. It also reads nan, which would pass both range comparisons.
  if (number.empty() || error != std::errc() || end != number.data() + number.size() || !std::isfinite(dpi) ||
      dpi < minDpi || dpi > maxDpi) {
    return Fail(fmt::format("Xft.dpi \"{}\": not a number of dots per inch from {} to {}", log::Foreign(*text), minDpi,
                            maxDpi));
  }
  return dpi / baseDpi;
}

}  // namespace tarnwick::internal::content_scale
