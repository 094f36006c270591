// Adding many integers to a single-precision running sum in one step, with
// exactly the float that adding them one at a time would leave.
//
// A running sum of whole numbers stays a whole number. Up to 2^24 every
// whole number is a float, so as long as the exact sum stays there no
// addition rounds. From 2^24 on, the sum s lies in a binade [2^e, 2^(e+1))
// whose spacing q = 2^(e-23) is at least 2, and s + a rounds to a multiple
// of q: down when a mod q < q/2, up when above, and on a tie (a mod q ==
// q/2) to the multiple whose quotient by q is even. While the sum stays in
// one binade that is a closed form; additions that reach the next binade are
// done one at a time with the processor's own rounding.
#pragma once

#include <bit>
#include <cstdint>

// The sum after adding `value` `count` times, each addition rounded to
// single precision (to nearest, ties to even). Preconditions: `sum` is a
// non-negative whole number below 2^48 (every running sum of such integers
// is a whole number); value and count are below 2^16.
float AddRepeatedToFloatSum(float sum, uint32_t value, uint32_t count);

// The same for the consecutive integers first, first + 1, ...,
// first + count - 1, added in that order; first + count is at most 2^16.
float AddRangeToFloatSum(float sum, uint32_t first, uint32_t count);

namespace float_run_sum {

// The binade of a sum from 2^24 on: its spacing as a power of two and its end.
struct Binade {
  uint32_t shift;  // q = 2^shift
  uint64_t q;
  uint64_t end;  // 2^(e+1)
};

inline Binade BinadeOf(uint64_t sum) {
  const uint32_t exponent = static_cast<uint32_t>(std::bit_width(sum)) - 1;
  const uint32_t shift = exponent - 23;
  return {shift, uint64_t{1} << shift, uint64_t{1} << (exponent + 1)};
}

// Sum of floor(k / q) for k from 0 to n - 1.
inline uint64_t FloorQuotientSum(uint64_t n, const Binade& binade) {
  const uint64_t whole = n >> binade.shift;
  return binade.q * (whole * (whole - 1) / 2) + (n - (whole << binade.shift)) * whole;
}

// What the sum becomes in its binade if no partial sum leaves it. Every
// addend rounds to its nearest multiple of q, halves down, except that the
// run's first tie t = Q q + q/2 rounds up when the quotient it meets is odd.
// The addends before t all lie within q/2 of Q q and so each add Q q; after
// t the quotient is even, and the q - 1 addends up to the next tie add an
// odd-or-even step that leaves that tie's quotient even: it rounds down.
inline uint64_t RangeInBinade(uint64_t sum, uint64_t first, uint64_t count, const Binade& binade) {
  const uint64_t last = first + count;
  const uint64_t offset = binade.q / 2 - 1;
  uint64_t result = sum + binade.q * (FloorQuotientSum(last + offset, binade) -
                                      FloorQuotientSum(first + offset, binade));
  const uint64_t half = binade.q / 2;
  const uint64_t tie = first + ((half + binade.q - (first & (binade.q - 1))) & (binade.q - 1));
  if (tie < last) {
    const uint64_t quotient = tie >> binade.shift;
    if ((((sum >> binade.shift) + (tie - first + 1) * quotient) & 1) != 0) result += binade.q;
  }
  return result;
}

inline uint64_t RepeatedInBinade(uint64_t sum, uint64_t value, uint64_t count,
                                 const Binade& binade) {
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

// Whether a closed-form result is what the additions leave: no partial sum
// reached the binade's end (the last one is the largest).
inline bool StaysInBinade(uint64_t result, const Binade& binade) {
  return result + binade.q / 2 < binade.end;
}

}  // namespace float_run_sum

// AddRangeToFloatSum and AddRepeatedToFloatSum for a sum from 2^24 on, held
// as the whole number that the float is; inline for scans that add many
// short runs. Preconditions as there, and 2^24 <= sum.
inline uint64_t AddRangeToLargeSum(uint64_t sum, uint32_t first, uint32_t count) {
  const float_run_sum::Binade binade = float_run_sum::BinadeOf(sum);
  const uint64_t result = float_run_sum::RangeInBinade(sum, first, count, binade);
  if (float_run_sum::StaysInBinade(result, binade)) [[likely]]
    return result;
  return static_cast<uint64_t>(AddRangeToFloatSum(static_cast<float>(sum), first, count));
}

inline uint64_t AddRepeatedToLargeSum(uint64_t sum, uint32_t value, uint32_t count) {
  if (count == 0) return sum;  // the closed form of a tie counts on a first addition
  const float_run_sum::Binade binade = float_run_sum::BinadeOf(sum);
  const uint64_t result = float_run_sum::RepeatedInBinade(sum, value, count, binade);
  if (float_run_sum::StaysInBinade(result, binade)) [[likely]]
    return result;
  return static_cast<uint64_t>(AddRepeatedToFloatSum(static_cast<float>(sum), value, count));
}
