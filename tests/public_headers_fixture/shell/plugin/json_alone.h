// A JSON header: it may bring the JSON library.
#pragma once

#include <nlohmann/json.hpp>
