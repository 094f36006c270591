// Adding many integers to a single-precision running sum in one step, with
// exactly the float that adding them one at a time would leave.
#pragma once

#include <cstdint>

// The sum after adding `value` `count` times, each addition rounded to
// single precision (to nearest, ties to even). Preconditions: `sum` is a
// non-negative whole number below 2^48 (every running sum of such integers
// is a whole number); value and count are below 2^16.
float AddRepeatedToFloatSum(float sum, uint32_t value, uint32_t count);

// The same for the consecutive integers first, first + 1, ...,
// first + count - 1, added in that order; first + count is at most 2^16.
float AddRangeToFloatSum(float sum, uint32_t first, uint32_t count);
