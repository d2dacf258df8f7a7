// The arguments of a call on a JSON channel, parsed for a handler.
//
// The JSON method codec hands a handler the raw text of the call's "args"; this
// turns it into a JSON tree, with a parse failure as an error rather than a throw.
// A lone surrogate escape ("\ud83d") reads as U+FFFD.
#pragma once

#include "shell/internal/errors.h"
#include "shell/plugin/json.h"

namespace tarnwick::plugin {

// Null stays null (a handler called directly); RawJson text is parsed, empty text
// (a call without arguments) giving null; any other kind of value is a
// programming error and throws ValueTypeError.
[[nodiscard]] Expected<Json> ParseJSONArguments(const Value& arguments);

}  // namespace tarnwick::plugin
