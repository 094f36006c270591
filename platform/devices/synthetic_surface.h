// What a surface of the simulated scene is like for a sensor that lights it: a structured
// light sensor loses the pattern on dark surfaces and sees reflections on shiny ones.
#pragma once

#include <cstdint>

namespace telvaro {

enum class Surface : uint8_t { Matte, Dark, Shiny };

}  // namespace telvaro
