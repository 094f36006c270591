// Label maps of people-shaped users (head, torso, arms, legs) for the tests
// and benchmarks of the reduction: realistic runs, sizes and overlaps.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// A width x height row-major map where user i + 1 covers about
// fractions[i] of the map (before later users, drawn over earlier ones,
// hide parts of it); everything else is 0. The same arguments always give
// the same map. Preconditions: at most 9 fractions, each in (0, 0.5].
std::vector<uint16_t> PeopleLabelMap(uint32_t width, uint32_t height,
                                     std::span<const double> fractions, uint32_t seed);
