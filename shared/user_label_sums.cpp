// The fast label scan. Per row: a vectorised change mask (one bit per label
// that differs from its left neighbour), the run starts taken from it, then
// one step per run of equal labels instead of one per label. The scan is
// compiled once per instruction set and chosen at first use.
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

// Slots 1 to 9 are the users; labels 0 and 10 or more go to slots 0 and 10,
// whose sums are never used (min(label, 10) picks the slot without a branch).
constexpr uint32_t kIgnoredSlot = kUserLabelCount + 1;
constexpr uint32_t kSlotCount = kIgnoredSlot + 1;
// Floats hold every whole number up to here.
constexpr uint64_t kExactLimit = uint64_t{1} << 24;
// Labels per segment of a row: the run ends of a segment stay in the
// first-level cache.
constexpr uint32_t kWordBits = 64;
constexpr uint32_t kSegment = 2048;

// Change words. Word(row, p, end) has bit i set when p + i < end, p + i > 0
// and row[p + i] != row[p + i - 1], for i below 64. The vector versions
// compare each label with its left neighbour loaded one label earlier; at
// the start of a row, where there is none, the neighbours come from a lane
// shift instead (lane 0 then meets a 0, and its bit is cleared). Edges that
// a vector would overrun are done one label at a time.
uint64_t ScalarWord(const uint16_t* row, uint32_t p, uint32_t end) {
  uint64_t word = 0;
  const uint32_t last = std::min(end, p + kWordBits);
  for (uint32_t q = p == 0 ? 1 : p; q < last; ++q) {
    word |= uint64_t{row[q] != row[q - 1]} << (q - p);
  }
  return word;
}

struct PortableMask {
  static uint64_t Word(const uint16_t* row, uint32_t p, uint32_t end) {
    return ScalarWord(row, p, end);
  }
};

#if defined(__x86_64__)

struct Sse2Mask {
  static __m128i Load(const uint16_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  }

  // 16 labels from p.
  static uint64_t Quarter(const uint16_t* row, uint32_t p) {
    const __m128i low = Load(row + p);
    const __m128i high = Load(row + p + 8);
    const __m128i lowLeft = p == 0 ? _mm_slli_si128(low, 2) : Load(row + p - 1);
    const __m128i equal =
        _mm_packs_epi16(_mm_cmpeq_epi16(low, lowLeft), _mm_cmpeq_epi16(high, Load(row + p + 7)));
    const uint32_t changes = ~static_cast<uint32_t>(_mm_movemask_epi8(equal)) & 0xFFFFu;
    return p == 0 ? changes & ~1u : changes;
  }

  static uint64_t Word(const uint16_t* row, uint32_t p, uint32_t end) {
    if (p + kWordBits > end) return ScalarWord(row, p, end);
    return Quarter(row, p) | Quarter(row, p + 16) << 16 | Quarter(row, p + 32) << 32 |
           Quarter(row, p + 48) << 48;
  }
};

struct Avx2Mask {
  __attribute__((target("avx2"))) static __m256i Load(const uint16_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  }

  // 32 labels from p.
  __attribute__((target("avx2"))) static uint64_t Half(const uint16_t* row, uint32_t p) {
    const __m256i low = Load(row + p);
    const __m256i high = Load(row + p + 16);
    const __m256i lowLeft =
        p == 0 ? _mm256_alignr_epi8(low, _mm256_permute2x128_si256(low, low, 0x08), 14)
               : Load(row + p - 1);
    // packs interleaves the 128-bit halves; the permute puts them in order.
    const __m256i equal = _mm256_permute4x64_epi64(
        _mm256_packs_epi16(_mm256_cmpeq_epi16(low, lowLeft),
                           _mm256_cmpeq_epi16(high, Load(row + p + 15))),
        0xD8);
    const uint32_t changes = ~static_cast<uint32_t>(_mm256_movemask_epi8(equal));
    return p == 0 ? changes & ~1u : changes;
  }

  __attribute__((target("avx2"))) static uint64_t Word(const uint16_t* row, uint32_t p,
                                                       uint32_t end) {
    if (p + kWordBits <= end) return Half(row, p) | Half(row, p + 32) << 32;
    if (p + 32 > end) return ScalarWord(row, p, end);
    return Half(row, p) | ScalarWord(row, p + 32, end) << 32;
  }
};

struct Avx512Mask {
  // Up to 32 labels from p; lanes outside `lanes` are not read.
  __attribute__((target("avx512bw"))) static uint64_t Half(const uint16_t* row, uint32_t p,
                                                          __mmask32 lanes) {
    const __m512i labels = _mm512_maskz_loadu_epi16(lanes, row + p);
    if (p == 0) {
      const __m512i shiftUp = _mm512_set_epi16(30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18,
                                               17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3,
                                               2, 1, 0, 0);
      return _mm512_mask_cmpneq_epu16_mask(lanes, labels,
                                           _mm512_permutexvar_epi16(shiftUp, labels));
    }
    return _mm512_mask_cmpneq_epu16_mask(lanes, labels, _mm512_maskz_loadu_epi16(lanes, row + p - 1));
  }

  // Masked loads cover the edges, so every position is done in vectors.
  __attribute__((target("avx512bw"))) static uint64_t Word(const uint16_t* row, uint32_t p,
                                                          uint32_t end) {
    if (p != 0 && p + kWordBits <= end) {
      const __mmask32 low =
          _mm512_cmpneq_epu16_mask(_mm512_loadu_si512(row + p), _mm512_loadu_si512(row + p - 1));
      const __mmask32 high = _mm512_cmpneq_epu16_mask(_mm512_loadu_si512(row + p + 32),
                                                      _mm512_loadu_si512(row + p + 31));
      return _cvtmask64_u64(_mm512_kunpackd(high, low));
    }
    const auto lanes = [end](uint32_t from) -> __mmask32 {
      if (from >= end) return 0;
      return end - from >= 32 ? ~__mmask32{0} : (__mmask32{1} << (end - from)) - 1;
    };
    return Half(row, p, lanes(p)) | Half(row, p + 32, lanes(p + 32)) << 32;
  }
};

#endif

// Per-user state of one scan. A coordinate's sum is kept as a whole number
// while no addition can have rounded: up to 2^24, where every whole number
// is a float. The run that could take it past 2^24 switches it to a float,
// to which that run and all later ones are added with the rounding of one
// addition at a time; its whole-number sum then holds kFloatSum, which
// sends every later run of the user to the float path.
constexpr uint64_t kFloatSum = uint64_t{1} << 62;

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
  if (integer != kFloatSum && integer + runSum <= kExactLimit) {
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

void StoreSums(const Accumulators& acc, LabelSums* sums) {
  for (uint32_t slot = 1; slot <= kUserLabelCount; ++slot) {
    const auto sum = [](uint64_t integer, float value) {
      return integer == kFloatSum ? value : static_cast<float>(integer);
    };
    sums->users[slot - 1] = {sum(acc.integerX[slot], acc.floatX[slot]),
                             sum(acc.integerY[slot], acc.floatY[slot]), acc.count[slot]};
  }
}

// Appends the offsets of the set bits of `bits` (plus `base`). The first
// two are written whether or not they exist, so the common word of at most
// two changes takes no branch; `offsets` has room for two more.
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

// Compiled into each instruction-set variant (always inlined, so its
// popcount and trailing-zero counts use that variant's instructions).
template <typename Mask>
[[gnu::always_inline]] inline void ScanMap(const uint16_t* labels, uint32_t width,
                                           uint32_t height, LabelSums* sums) {
  Accumulators acc;
  // The end of the row as the last entry, and two spare ones.
  uint16_t runEnds[kSegment + 3];
  for (uint32_t y = 0; y < height; ++y) {
    const uint16_t* row = labels + size_t{y} * width;
    uint32_t runStart = 0;
    for (uint32_t begin = 0; begin < width; begin += kSegment) {
      const uint32_t end = std::min(width, begin + kSegment);
      uint32_t runCount = 0;
      for (uint32_t p = begin; p < end; p += kWordBits) {
        AppendBitOffsets(Mask::Word(row, p, end), p - begin, runEnds, runCount);
      }
      if (end == width) runEnds[runCount++] = static_cast<uint16_t>(end - begin);
      for (uint32_t i = 0; i < runCount; ++i) {
        const uint32_t runEnd = begin + runEnds[i];
        const uint32_t slot = std::min<uint32_t>(row[runStart], kIgnoredSlot);
        const uint64_t x = acc.integerX[slot] + ColumnSum(runStart, runEnd);
        const uint64_t rowSum = acc.integerY[slot] + uint64_t{y} * (runEnd - runStart);
        acc.count[slot] += runEnd - runStart;
        if (((x | rowSum) & kLargeSum[slot]) == 0) {
          acc.integerX[slot] = x;
          acc.integerY[slot] = rowSum;
        } else {
          AddLargeRun(acc, slot, runStart, runEnd, y);
        }
        runStart = runEnd;
      }
    }
  }
  StoreSums(acc, sums);
}

void PortableScan(const uint16_t* labels, uint32_t width, uint32_t height, LabelSums* sums) {
  ScanMap<PortableMask>(labels, width, height, sums);
}

#if defined(__x86_64__)
__attribute__((target("popcnt"))) void Sse2Scan(const uint16_t* labels, uint32_t width,
                                                uint32_t height, LabelSums* sums) {
  ScanMap<Sse2Mask>(labels, width, height, sums);
}

__attribute__((target("avx2,bmi,bmi2,popcnt"))) void Avx2Scan(const uint16_t* labels,
                                                              uint32_t width, uint32_t height,
                                                              LabelSums* sums) {
  ScanMap<Avx2Mask>(labels, width, height, sums);
}

__attribute__((target("avx512bw,avx2,bmi,bmi2,popcnt"))) void Avx512Scan(const uint16_t* labels,
                                                                         uint32_t width,
                                                                         uint32_t height,
                                                                         LabelSums* sums) {
  ScanMap<Avx512Mask>(labels, width, height, sums);
}
#endif

constexpr std::array kImplementations = {
#if defined(__x86_64__)
    UserLabelScanImplementation{"avx512bw", Avx512Scan},
    UserLabelScanImplementation{"avx2", Avx2Scan},
    UserLabelScanImplementation{"sse2", Sse2Scan},
#endif
    UserLabelScanImplementation{"portable", PortableScan},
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
