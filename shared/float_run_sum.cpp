// Closed forms of repeated single-precision additions of integers.
//
// A running sum of whole numbers stays a whole number. Up to 2^24 every
// whole number is a float, so as long as the exact sum stays there no
// addition rounds. From 2^24 on, the sum s lies in a binade [2^e, 2^(e+1))
// whose spacing q = 2^(e-23) is at least 2, and s + a rounds to a multiple
// of q: down when a mod q < q/2, up when above, and on a tie (a mod q ==
// q/2) to the multiple whose quotient by q is even. While the sum stays in
// one binade that is a closed form; additions that reach the next binade are
// done one at a time with the processor's own rounding.
#include "shared/float_run_sum.h"

#include <bit>

namespace {

constexpr uint64_t kExactLimit = uint64_t{1} << 24;

// The binade of a sum from 2^24 on: its spacing as a power of two and its end.
struct Binade {
  uint32_t shift;  // q = 2^shift
  uint64_t q;
  uint64_t end;  // 2^(e+1)
};

Binade BinadeOf(uint64_t sum) {
  const uint32_t exponent = static_cast<uint32_t>(std::bit_width(sum)) - 1;
  const uint32_t shift = exponent - 23;
  return {shift, uint64_t{1} << shift, uint64_t{1} << (exponent + 1)};
}

// Sum of floor(k / q) for k from 0 to n - 1.
uint64_t FloorQuotientSum(uint64_t n, const Binade& binade) {
  const uint64_t whole = n >> binade.shift;
  return binade.q * (whole * (whole - 1) / 2) + (n - (whole << binade.shift)) * whole;
}

// Sum over a in [first, last) of a rounded to a multiple of q, halves down.
uint64_t RoundedDownRangeSum(uint64_t first, uint64_t last, const Binade& binade) {
  const uint64_t offset = binade.q / 2 - 1;
  return binade.q *
         (FloorQuotientSum(last + offset, binade) - FloorQuotientSum(first + offset, binade));
}

// What the sum becomes in its binade if no partial sum leaves it: every
// addend rounded halves down, except that the run's first tie rounds up
// when the quotient it meets is odd. After that tie the quotient is even,
// and the q - 1 addends up to the next tie each add the same odd-or-even
// step, which leaves the next tie's sum of quotients even: it rounds down.
uint64_t RangeInBinade(uint64_t sum, uint64_t first, uint64_t count, const Binade& binade) {
  const uint64_t last = first + count;
  uint64_t result = sum + RoundedDownRangeSum(first, last, binade);
  const uint64_t half = binade.q / 2;
  const uint64_t tie = first + ((half + binade.q - (first & (binade.q - 1))) & (binade.q - 1));
  if (tie < last) {
    const uint64_t before = sum + RoundedDownRangeSum(first, tie, binade);
    if ((((before >> binade.shift) + (tie >> binade.shift)) & 1) != 0) result += binade.q;
  }
  return result;
}

uint64_t RepeatedInBinade(uint64_t sum, uint64_t value, uint64_t count, const Binade& binade) {
  const uint64_t whole = value >> binade.shift;
  const uint64_t rest = value & (binade.q - 1);
  const uint64_t half = binade.q / 2;
  const uint64_t down = whole << binade.shift;
  if (rest < half) return sum + count * down;
  if (rest > half) return sum + count * (down + binade.q);
  // A tie: the first addition goes to the even quotient, after which the
  // quotient is even and every further one rounds alike.
  const uint64_t first = (((sum >> binade.shift) + whole) & 1) != 0 ? down + binade.q : down;
  const uint64_t later = (whole & 1) != 0 ? down + binade.q : down;
  return sum + first + (count - 1) * later;
}

uint64_t Whole(float sum) { return static_cast<uint64_t>(sum); }

}  // namespace

float AddRepeatedToFloatSum(float sum, uint32_t value, uint32_t count) {
  const float addend = static_cast<float>(value);
  while (count > 0) {
    const uint64_t start = Whole(sum);
    if (start < kExactLimit) {
      const uint64_t exact = start + uint64_t{value} * count;
      if (exact <= kExactLimit) return static_cast<float>(exact);
      do {
        sum += addend;
        --count;
      } while (count > 0 && Whole(sum) < kExactLimit);
      continue;
    }
    const Binade binade = BinadeOf(start);
    const uint64_t result = RepeatedInBinade(start, value, count, binade);
    if (result + binade.q / 2 < binade.end) return static_cast<float>(result);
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
      const uint64_t exact = start + (2 * next + count - 1) * count / 2;
      if (exact <= kExactLimit) return static_cast<float>(exact);
      do {
        sum += static_cast<float>(next++);
        --count;
      } while (count > 0 && Whole(sum) < kExactLimit);
      continue;
    }
    const Binade binade = BinadeOf(start);
    const uint64_t result = RangeInBinade(start, next, count, binade);
    if (result + binade.q / 2 < binade.end) return static_cast<float>(result);
    do {
      sum += static_cast<float>(next++);
      --count;
    } while (count > 0 && Whole(sum) < binade.end);
  }
  return sum;
}
