// The content scale the desktop asks for through the Xft.dpi X resource: its dots
// per inch over 96, and 1 without it. GLFW reads the same resource with no check,
// once; the shell reads it itself so that a value no desktop means (empty, 0, a
// word, a negative or absurd number) cannot reach a window's size.
//
// Thread rule: any thread (Xlib's resource manager keeps no state between calls
// beyond its quark table, which Xlib locks).
#pragma once

#include <optional>
#include <string>

#include "shell/plugin/errors.h"

namespace tarnwick::internal::content_scale {

// The dots per inch taken; anything else is refused.
inline constexpr double minDpi = 24;
inline constexpr double maxDpi = 960;

// The scale that resources (a RESOURCE_MANAGER text, or none) give: Xft.dpi / 96
// when it is a finite number from minDpi to maxDpi, 1 when there is no Xft.dpi;
// for any other value an error that quotes it.
[[nodiscard]] Expected<double> FromResources(const std::optional<std::string>& resources);

}  // namespace tarnwick::internal::content_scale
