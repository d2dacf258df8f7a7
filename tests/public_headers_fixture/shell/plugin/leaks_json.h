// Compiles, but brings the whole JSON library, which only the JSON headers may.
#pragma once

#include <nlohmann/json.hpp>
