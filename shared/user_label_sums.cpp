// The fast label scan. Per row: vector compares of each label with its left
// neighbour give the positions where runs of equal labels end, then one
// step per run instead of one per label. The compares exist once per
// instruction set; the widest the processor runs is chosen at first use.
#include "shared/user_label_sums.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>

#include "shared/float_run_sum.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Floats hold every whole number up to here.
constexpr uint64_t kExactLimit = uint64_t{1} << 24;
// Labels per segment of a row: the run ends of a segment stay in the
// first-level cache.
constexpr uint32_t kWordBits = 64;
constexpr uint32_t kSegment = 2048;
// The first two run ends of a word are written blindly, and the end of the
// row follows the last segment's.
constexpr uint32_t kRunEndsCapacity = kSegment + 3;

// Appends the offsets of the set bits of `bits` (plus `base`). The first
// two are written whether or not they exist, so the common word of at most
// two changes takes no branch.
inline void AppendBitOffsets(uint64_t bits, uint32_t base, uint16_t* offsets, uint32_t& count) {
  // With bit 63 forced the count is defined for every word (and right for
  // every real bit), so no branch guards a zero word.
  const auto lowest = [](uint64_t word) {
    return static_cast<uint32_t>(std::countr_zero(word | uint64_t{1} << 63));
  };
  const auto n = static_cast<uint32_t>(std::popcount(bits));
  offsets[count] = static_cast<uint16_t>(base + lowest(bits));
  bits &= bits - 1;
  offsets[count + 1] = static_cast<uint16_t>(base + lowest(bits));
  for (uint32_t i = 2; i < n; ++i) {
    bits &= bits - 1;
    offsets[count + i] = static_cast<uint16_t>(base + lowest(bits));
  }
  count += n;
}

// The change bits of row positions [p, end), at most 64, one label at a
// time: bit i set when row[p + i] != row[p + i - 1] (p + i > 0).
uint64_t ScalarWord(const uint16_t* row, uint32_t p, uint32_t end) {
  uint64_t word = 0;
  for (uint32_t q = p == 0 ? 1 : p; q < end; ++q) word |= uint64_t{row[q] != row[q - 1]} << (q - p);
  return word;
}

// Run ends of a row segment. RunEnds(row, begin, end, runEnds) stores, in
// increasing order, p - begin for each p in [begin, end) with p > 0 and
// row[p] != row[p - 1] (where a run ends and the next begins), and returns
// how many. The vector versions compare a block of labels with the same
// block shifted by one label, built from the block and the one before it
// (before the row's first label stands a copy of it, so position 0 is no
// change); a tail shorter than a block is done one label at a time.
struct PortableMask {
  static uint32_t RunEnds(const uint16_t* row, uint32_t begin, uint32_t end, uint16_t* runEnds) {
    uint32_t count = 0;
    for (uint32_t p = begin; p < end; p += kWordBits) {
      AppendBitOffsets(ScalarWord(row, p, std::min(end, p + kWordBits)), p - begin, runEnds, count);
    }
    return count;
  }
};

#if defined(__x86_64__)

struct Sse2Mask {
  static __m128i Load(const uint16_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  }
  // The labels one position to the left of v, given the vector before it.
  static __m128i Left(__m128i v, __m128i before) {
    return _mm_or_si128(_mm_slli_si128(v, 2), _mm_srli_si128(before, 14));
  }

  __attribute__((target("popcnt"))) static uint32_t RunEnds(const uint16_t* row, uint32_t begin,
                                                            uint32_t end, uint16_t* runEnds) {
    uint32_t count = 0;
    __m128i before = _mm_set1_epi16(static_cast<short>(row[begin == 0 ? 0 : begin - 1]));
    uint32_t p = begin;
    for (; p + kWordBits <= end; p += kWordBits) {
      uint64_t word = 0;
      for (uint32_t i = 0; i < kWordBits; i += 16) {
        const __m128i low = Load(row + p + i);
        const __m128i high = Load(row + p + i + 8);
        const __m128i equal = _mm_packs_epi16(_mm_cmpeq_epi16(low, Left(low, before)),
                                              _mm_cmpeq_epi16(high, Left(high, low)));
        word |= uint64_t{~static_cast<uint32_t>(_mm_movemask_epi8(equal)) & 0xFFFFu} << i;
        before = high;
      }
      AppendBitOffsets(word, p - begin, runEnds, count);
    }
    if (p < end) AppendBitOffsets(ScalarWord(row, p, end), p - begin, runEnds, count);
    return count;
  }
};

struct Avx2Mask {
  __attribute__((target("avx2"))) static __m256i Load(const uint16_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  }
  __attribute__((target("avx2"))) static __m256i Left(__m256i v, __m256i before) {
    return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(before, v, 0x21), 14);
  }

  __attribute__((target("avx2,popcnt,bmi"))) static uint32_t RunEnds(const uint16_t* row,
                                                                     uint32_t begin, uint32_t end,
                                                                     uint16_t* runEnds) {
    uint32_t count = 0;
    __m256i before = _mm256_set1_epi16(static_cast<short>(row[begin == 0 ? 0 : begin - 1]));
    uint32_t p = begin;
    for (; p + kWordBits <= end; p += kWordBits) {
      uint64_t word = 0;
      for (uint32_t i = 0; i < kWordBits; i += 32) {
        const __m256i low = Load(row + p + i);
        const __m256i high = Load(row + p + i + 16);
        // packs interleaves the 128-bit halves; the permute puts them in order.
        const __m256i equal =
            _mm256_permute4x64_epi64(_mm256_packs_epi16(_mm256_cmpeq_epi16(low, Left(low, before)),
                                                        _mm256_cmpeq_epi16(high, Left(high, low))),
                                     0xD8);
        word |= uint64_t{~static_cast<uint32_t>(_mm256_movemask_epi8(equal))} << i;
        before = high;
      }
      AppendBitOffsets(word, p - begin, runEnds, count);
    }
    if (p < end) AppendBitOffsets(ScalarWord(row, p, end), p - begin, runEnds, count);
    return count;
  }
};

struct Avx512Mask {
  __attribute__((target("avx512bw"))) static __m512i Left(__m512i v, __m512i before) {
    // The all-lanes mask form: the plain one trips a false uninitialised
    // warning in GCC 12's header.
    return _mm512_alignr_epi8(v, _mm512_mask_alignr_epi64(v, 0xFF, v, before, 6), 14);
  }
  // Lanes of the 32 labels from p that lie before end.
  static uint32_t Lanes(uint32_t p, uint32_t end) {
    if (p >= end) return 0;
    return end - p >= 32 ? ~0u : (1u << (end - p)) - 1;
  }
  // Changes among the labels of `lanes` from p.
  __attribute__((target("avx512bw"))) static uint64_t Changes(const uint16_t* row, uint32_t p,
                                                              __mmask32 lanes) {
    const __m512i labels = _mm512_maskz_loadu_epi16(lanes, row + p);
    const __m512i left = p == 0 ? Left(labels, _mm512_set1_epi16(static_cast<short>(row[0])))
                                : _mm512_maskz_loadu_epi16(lanes, row + p - 1);
    return _cvtmask32_u32(_mm512_mask_cmpneq_epu16_mask(lanes, labels, left));
  }

  // Inside the row the neighbours come from a second, unaligned load, which
  // here is cheaper than shuffling them out of the aligned ones; masked
  // loads cover the first block and the tail.
  __attribute__((target("avx512bw,popcnt,bmi"))) static uint32_t RunEnds(const uint16_t* row,
                                                                         uint32_t begin,
                                                                         uint32_t end,
                                                                         uint16_t* runEnds) {
    uint32_t count = 0;
    const auto edgeWord = [ row, end ](uint32_t p) __attribute__((target("avx512bw"))) {
      return Changes(row, p, Lanes(p, end)) | Changes(row, p + 32, Lanes(p + 32, end)) << 32;
    };
    uint32_t p = begin;
    if (p == 0) {
      AppendBitOffsets(edgeWord(0), 0, runEnds, count);
      p = kWordBits;
    }
    for (; p + kWordBits <= end; p += kWordBits) {
      const __mmask32 low =
          _mm512_cmpneq_epu16_mask(_mm512_loadu_si512(row + p), _mm512_loadu_si512(row + p - 1));
      const __mmask32 high = _mm512_cmpneq_epu16_mask(_mm512_loadu_si512(row + p + 32),
                                                      _mm512_loadu_si512(row + p + 31));
      const uint64_t word = _cvtmask32_u32(low) | uint64_t{_cvtmask32_u32(high)} << 32;
      AppendBitOffsets(word, p - begin, runEnds, count);
    }
    if (p < end) AppendBitOffsets(edgeWord(p), p - begin, runEnds, count);
    return count;
  }
};

#endif

// Per-user state of one scan. A coordinate's sum is kept as a whole number
// while no addition can have rounded: below 2^24, where every whole number
// is a float. The run that could take it there switches it to a float, to
// which that run and all later ones are added with the rounding of one
// addition at a time; its whole-number sum then holds kFloatSum, which
// sends every later run of the user to the float path. Labels that are not
// users go to the ignored slots, whose sums are never used.
constexpr uint64_t kFloatSum = uint64_t{1} << 62;
constexpr uint32_t kIgnoredSlots = 4;  // taken in turn, so their updates do not wait on each other
constexpr uint32_t kSlotCount = 1 + kUserLabelCount + kIgnoredSlots;

// Bits that, set in a user's sum, send its run to the float path (at or
// past 2^24); none for the ignored slots.
constexpr auto kLargeSum = [] {
  std::array<uint64_t, kSlotCount> large{};
  for (uint32_t slot = 1; slot <= kUserLabelCount; ++slot) large[slot] = ~(kExactLimit - 1);
  return large;
}();

struct Accumulators {
  uint64_t integerX[kSlotCount] = {};
  uint64_t integerY[kSlotCount] = {};
  uint32_t count[kSlotCount] = {};
  float floatX[kSlotCount] = {};
  float floatY[kSlotCount] = {};
};

uint64_t ColumnSum(uint32_t start, uint32_t end) {
  return (uint64_t{start} + end - 1) * (end - start) / 2;
}

// One coordinate of a run that may not stay below 2^24 as a whole number.
template <typename AddToFloat>
void AddToSum(uint64_t& integer, float& sum, uint64_t runSum, AddToFloat addToFloat) {
  if (integer != kFloatSum && integer + runSum < kExactLimit) {
    integer += runSum;
    return;
  }
  if (integer != kFloatSum) {
    sum = static_cast<float>(integer);
    integer = kFloatSum;
  }
  sum = addToFloat(sum);
}

[[gnu::noinline]] void AddLargeRun(Accumulators& acc, uint32_t slot, uint32_t start, uint32_t end,
                                   uint32_t y) {
  const uint32_t length = end - start;
  AddToSum(acc.integerX[slot], acc.floatX[slot], ColumnSum(start, end),
           [&](float sum) { return AddRangeToFloatSum(sum, start, length); });
  AddToSum(acc.integerY[slot], acc.floatY[slot], uint64_t{y} * length,
           [&](float sum) { return AddRepeatedToFloatSum(sum, y, length); });
}

// Adds the runs of row y that end at begin + runEnds[i], in order; the
// first starts at runStart, which is left at the last end.
[[gnu::noinline]] void AddRuns(Accumulators& acc, const uint16_t* row, uint32_t y, uint32_t begin,
                               const uint16_t* runEnds, uint32_t runCount, uint32_t& runStart) {
  uint32_t start = runStart;
  for (uint32_t i = 0; i < runCount; ++i) {
    const uint32_t end = begin + runEnds[i];
    const uint32_t label = row[start];
    const uint32_t slot =
        label <= kUserLabelCount ? label : kUserLabelCount + 1 + i % kIgnoredSlots;
    const uint64_t x = acc.integerX[slot] + ColumnSum(start, end);
    const uint64_t rowSum = acc.integerY[slot] + uint64_t{y} * (end - start);
    acc.count[slot] += end - start;
    if (((x | rowSum) & kLargeSum[slot]) == 0) {
      acc.integerX[slot] = x;
      acc.integerY[slot] = rowSum;
    } else {
      AddLargeRun(acc, slot, start, end, y);
    }
    start = end;
  }
  runStart = start;
}

void StoreSums(const Accumulators& acc, LabelSums* sums) {
  for (uint32_t slot = 1; slot <= kUserLabelCount; ++slot) {
    const auto sum = [](uint64_t integer, float value) {
      return integer == kFloatSum ? value : static_cast<float>(integer);
    };
    sums->users[slot - 1] = {sum(acc.integerX[slot], acc.floatX[slot]),
                             sum(acc.integerY[slot], acc.floatY[slot]), acc.count[slot]};
  }
}

template <typename Mask>
void ScanMap(const uint16_t* labels, uint32_t width, uint32_t height, LabelSums* sums) {
  Accumulators acc;
  uint16_t runEnds[kRunEndsCapacity];
  for (uint32_t y = 0; y < height; ++y) {
    const uint16_t* row = labels + size_t{y} * width;
    uint32_t runStart = 0;
    for (uint32_t begin = 0; begin < width; begin += kSegment) {
      const uint32_t end = std::min(width, begin + kSegment);
      uint32_t runCount = Mask::RunEnds(row, begin, end, runEnds);
      if (end == width) runEnds[runCount++] = static_cast<uint16_t>(end - begin);
      AddRuns(acc, row, y, begin, runEnds, runCount, runStart);
    }
  }
  StoreSums(acc, sums);
}

constexpr std::array kImplementations = {
#if defined(__x86_64__)
    UserLabelScanImplementation{"avx512bw", ScanMap<Avx512Mask>},
    UserLabelScanImplementation{"avx2", ScanMap<Avx2Mask>},
    UserLabelScanImplementation{"sse2", ScanMap<Sse2Mask>},
#endif
    UserLabelScanImplementation{"portable", ScanMap<PortableMask>},
};

std::span<const UserLabelScanImplementation> Supported() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  const bool v3 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                  __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  if (v3 && __builtin_cpu_supports("avx512bw")) return kImplementations;
  if (v3) return std::span(kImplementations).subspan(1);
  if (__builtin_cpu_supports("popcnt")) return std::span(kImplementations).subspan(2);
  return std::span(kImplementations).subspan(3);
#else
  return kImplementations;
#endif
}

}  // namespace

std::span<const UserLabelScanImplementation> UserLabelScanImplementations() {
  static const std::span<const UserLabelScanImplementation> supported = Supported();
  return supported;
}

void SumUserLabels(const uint16_t* labels, uint32_t width, uint32_t height, LabelSums* sums) {
  static const UserLabelScan best = UserLabelScanImplementations().front().scan;
  best(labels, width, height, sums);
}
