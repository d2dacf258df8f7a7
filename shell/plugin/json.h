// JSON trees for JSON channels: what a handler on a JSON channel builds its
// replies from and parses its arguments into (see ParseJSONArguments).
//
// Only JSON channel code includes this: the JSON library is heavy to compile,
// and the rest of the plugin API names Json by its declaration alone. A Json
// becomes a Value as it is: Value(Json{{"text", "hi"}}).
#pragma once

#include <nlohmann/json.hpp>

#include "shell/plugin/value.h"
