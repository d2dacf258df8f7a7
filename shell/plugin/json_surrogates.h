// Lone surrogate escapes in JSON text.
//
// The framework's JSON encoder writes a string cut inside a character outside
// the Basic Multilingual Plane as a lone surrogate escape ("\ud83d" without its
// other half), which strict JSON readers refuse. Both JSON readers of the shell
// first mend such text, so that each lone half reads as U+FFFD instead of
// failing the whole message.
//
// Thread rule: pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::plugin {

// The JSON text with every lone surrogate escape replaced by "\ufffd", which
// has the same length, so offsets into the result are offsets into the text;
// none when the text holds no lone surrogate escape. Escaped backslashes
// ("\\ud83d" is no escape) and well-formed pairs stay as they are.
[[nodiscard]] std::optional<std::string> MendLoneSurrogates(std::string_view json);

}  // namespace tarnwick::plugin
