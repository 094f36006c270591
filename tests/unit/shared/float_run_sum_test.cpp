// The closed forms of repeated float additions against the additions
// themselves, around every kind of rounding: exact sums, the 2^24 edge,
// ties, binade ends and sums so large that additions no longer change them;
// from 2^24 on also in their whole-number form.
#include "shared/float_run_sum.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

namespace {

float OneAtATime(float sum, uint32_t first, uint32_t count, uint32_t step) {
  for (uint32_t i = 0; i < count; ++i) sum += static_cast<float>(first + i * step);
  return sum;
}

// All four forms agree with one addition at a time; the whole-number ones
// apply from 2^24 on.
void ExpectOneAtATime(float sum, uint32_t first, uint32_t count) {
  const float range = OneAtATime(sum, first, count, 1);
  const float repeated = OneAtATime(sum, first, count, 0);
  ASSERT_EQ(std::bit_cast<uint32_t>(AddRangeToFloatSum(sum, first, count)),
            std::bit_cast<uint32_t>(range));
  ASSERT_EQ(std::bit_cast<uint32_t>(AddRepeatedToFloatSum(sum, first, count)),
            std::bit_cast<uint32_t>(repeated));
  if (sum < 16777216.0f) return;
  const auto whole = static_cast<uint64_t>(sum);
  ASSERT_EQ(AddRangeToLargeSum(whole, first, count), static_cast<uint64_t>(range));
  ASSERT_EQ(AddRepeatedToLargeSum(whole, first, count), static_cast<uint64_t>(repeated));
}

struct RunCase {
  float sum;
  uint32_t first;
  uint32_t count;
};

// Sums right below, at and above binade ends, and addends on both sides of
// half a spacing there.
const RunCase kEdgeCases[] = {
    {0.0f, 0, 1},
    {0.0f, 65534, 1},
    {16777215.0f, 1, 1},   // 2^24 - 1 + 1: still exact
    {16777215.0f, 2, 1},   // passes 2^24, rounds to even
    {16777216.0f, 1, 10},  // ties from the start
    {16777216.0f, 3, 1000},
    {16777000.0f, 0, 5000},                   // crosses 2^24 inside the run
    {33554430.0f, 1, 64},                     // crosses 2^25
    {33554432.0f, 2, 4},                      // q = 4, addend at half the spacing
    {67108860.0f, 7, 300},                    // crosses 2^26 with q from 4 to 8
    {1099511627776.0f, 30000, 2000},          // 2^40: spacing 2^17, addends below half of it
    {1099511627776.0f, 65535, 1},             // exactly half the spacing: a tie
    {281474976710656.0f * 0.9f, 100, 65000},  // close to the largest sums of a map
    {16777218.0f, 3, 0},                      // nothing added, with an addend that ties
    {33554436.0f, 6, 0},
};

TEST(FloatRunSum, EdgeCasesMatchOneAdditionAtATime) {
  for (const RunCase& c : kEdgeCases) {
    SCOPED_TRACE(testing::Message()
                 << "sum " << c.sum << " first " << c.first << " count " << c.count);
    ExpectOneAtATime(c.sum, c.first, c.count);
  }
}

// Random whole-number sums of every size a map can give (a float of a
// random exponent and mantissa, made whole), random runs.
TEST(FloatRunSum, RandomRunsMatchOneAdditionAtATime) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> exponent(0, 47);
  std::uniform_int_distribution<uint32_t> mantissa(0, (1u << 24) - 1);
  std::uniform_int_distribution<uint32_t> length(1, 3000);
  for (int round = 0; round < 20000; ++round) {
    const float sum = std::ldexp(static_cast<float>(mantissa(random)), exponent(random) - 24);
    const float whole = std::floor(sum);
    const uint32_t count = length(random);
    const uint32_t first = std::uniform_int_distribution<uint32_t>(0, 65535 - count)(random);
    SCOPED_TRACE(testing::Message() << "sum " << whole << " first " << first << " count " << count);
    ExpectOneAtATime(whole, first, count);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
