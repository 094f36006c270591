// Closed forms of repeated single-precision additions of integers (the
// rounding rules are in the header).
#include "shared/float_run_sum.h"

namespace {

using float_run_sum::Binade;
using float_run_sum::BinadeOf;

// Both functions try to finish the whole remaining run with one closed form. If that would pass
// 2^24 or come too near the binade's end, they add singly until the sum crosses, then retry with
// what is left.
constexpr uint64_t kExactLimit = uint64_t{1} << 24;

// Exact, since the sums are whole and non-negative.
uint64_t Whole(float sum) { return static_cast<uint64_t>(sum); }

}  // namespace

float AddRepeatedToFloatSum(float sum, uint32_t value, uint32_t count) {
  const float addend = static_cast<float>(value);
  // A zero count returns `sum` unchanged and never reaches RepeatedInBinade, whose tie case needs
  // one addition.
  while (count > 0) {
    const uint64_t start = Whole(sum);
    if (start < kExactLimit) {
      const uint64_t exact = start + uint64_t{value} * count;
      if (exact <= kExactLimit) return static_cast<float>(exact);
      // From 16777210, adding 3 four times: two steps reach 16777216, then the closed form rounds
      // each 3 up to 4, giving 16777224.
      do {
        sum += addend;
        --count;
      } while (count > 0 && Whole(sum) < kExactLimit);
      continue;
    }
    const Binade binade = BinadeOf(start);
    const uint64_t result = float_run_sum::RepeatedInBinade(start, value, count, binade);
    if (float_run_sum::StaysInBinade(result, binade)) return static_cast<float>(result);
    do {
      sum += addend;
      --count;
    } while (count > 0 && Whole(sum) < binade.end);
  }
  return sum;
}

float AddRangeToFloatSum(float sum, uint32_t first, uint32_t count) {
  uint64_t next = first;
  while (count > 0) {
    const uint64_t start = Whole(sum);
    if (start < kExactLimit) {
      // The product is always even, so halving is exact: 5, 6, 7 give 12 * 3 / 2 = 18.
      const uint64_t exact = start + (2 * next + count - 1) * count / 2;
      if (exact <= kExactLimit) return static_cast<float>(exact);
      do {
        sum += static_cast<float>(next++);
        --count;
      } while (count > 0 && Whole(sum) < kExactLimit);
      continue;
    }
    const Binade binade = BinadeOf(start);
    const uint64_t result = float_run_sum::RangeInBinade(start, next, count, binade);
    if (float_run_sum::StaysInBinade(result, binade)) return static_cast<float>(result);
    do {
      // Advancing `next` lets the retry start at the first integer not yet added.
      sum += static_cast<float>(next++);
      --count;
    } while (count > 0 && Whole(sum) < binade.end);
  }
  return sum;
}
