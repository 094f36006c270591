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

// Slot 0 collects every label that is not a user (0 and 10 or more).
constexpr uint32_t kSlotCount = kUserLabelCount + 1;
constexpr uint32_t kUserSlots = ((1u << kSlotCount) - 1) & ~1u;
// Floats hold every whole number up to here.
constexpr uint64_t kExactLimit = uint64_t{1} << 24;
// Labels per change mask: its words and the run ends stay in the
// first-level cache.
constexpr uint32_t kWordBits = 64;
constexpr uint32_t kSegment = 2048;
constexpr uint32_t kSegmentWords = kSegment / kWordBits;

uint32_t WordCount(uint32_t begin, uint32_t end) { return (end - begin + kWordBits - 1) / kWordBits; }

// The positions [from, end) one label at a time, into words clear there.
void ScalarChanges(const uint16_t* row, uint32_t begin, uint32_t from, uint32_t end,
                   uint64_t* words) {
  for (uint32_t p = from == 0 ? 1 : from; p < end; ++p) {
    words[(p - begin) / kWordBits] |= uint64_t{row[p] != row[p - 1]} << ((p - begin) % kWordBits);
  }
}

// Change masks. Changes() fills words with one bit per position p in
// [begin, end), bit (p - begin) % 64 of word (p - begin) / 64, set when
// p > 0 and row[p] != row[p - 1]; bits past end are clear. The vector ones
// read each label and its left neighbour with two loads; the first block of
// a row takes the neighbours from a lane shift instead (lane 0 then meets a
// 0, and its bit is cleared).
struct PortableMask {
  static void Changes(const uint16_t* row, uint32_t begin, uint32_t end, uint64_t* words) {
    for (uint32_t w = 0; w < WordCount(begin, end); ++w) words[w] = 0;
    ScalarChanges(row, begin, begin, end, words);
  }
};

#if defined(__x86_64__)

struct Sse2Mask {
  static __m128i Load(const uint16_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  }

  // 16 labels from p.
  static uint64_t Block(const uint16_t* row, uint32_t p) {
    const __m128i low = Load(row + p);
    const __m128i high = Load(row + p + 8);
    const __m128i lowLeft = p == 0 ? _mm_slli_si128(low, 2) : Load(row + p - 1);
    const __m128i highLeft = Load(row + p + 7);
    const __m128i equal =
        _mm_packs_epi16(_mm_cmpeq_epi16(low, lowLeft), _mm_cmpeq_epi16(high, highLeft));
    const uint32_t changes = ~static_cast<uint32_t>(_mm_movemask_epi8(equal)) & 0xFFFFu;
    return p == 0 ? changes & ~1u : changes;
  }

  static void Changes(const uint16_t* row, uint32_t begin, uint32_t end, uint64_t* words) {
    uint32_t p = begin;
    for (uint32_t w = 0; w < WordCount(begin, end); ++w) {
      uint64_t word = 0;
      for (uint32_t shift = 0; shift < kWordBits && p + 16 <= end; shift += 16, p += 16) {
        word |= Block(row, p) << shift;
      }
      words[w] = word;
    }
    ScalarChanges(row, begin, p, end, words);
  }
};

struct Avx2Mask {
  __attribute__((target("avx2"))) static __m256i Load(const uint16_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  }

  // 32 labels from p.
  __attribute__((target("avx2"))) static uint64_t Block(const uint16_t* row, uint32_t p) {
    const __m256i low = Load(row + p);
    const __m256i high = Load(row + p + 16);
    const __m256i lowLeft =
        p == 0 ? _mm256_alignr_epi8(low, _mm256_permute2x128_si256(low, low, 0x08), 14)
               : Load(row + p - 1);
    const __m256i highLeft = Load(row + p + 15);
    // packs interleaves the 128-bit halves; the permute puts them in order.
    const __m256i equal = _mm256_permute4x64_epi64(
        _mm256_packs_epi16(_mm256_cmpeq_epi16(low, lowLeft), _mm256_cmpeq_epi16(high, highLeft)),
        0xD8);
    const uint32_t changes = ~static_cast<uint32_t>(_mm256_movemask_epi8(equal));
    return p == 0 ? changes & ~1u : changes;
  }

  __attribute__((target("avx2"))) static void Changes(const uint16_t* row, uint32_t begin,
                                                      uint32_t end, uint64_t* words) {
    uint32_t w = 0;
    uint32_t p = begin;
    for (; p + kWordBits <= end; p += kWordBits) words[w++] = Block(row, p) | Block(row, p + 32) << 32;
    if (p == end) return;
    words[w] = 0;
    if (p + 32 <= end) {
      words[w] = Block(row, p);
      p += 32;
    }
    ScalarChanges(row, begin, p, end, words);
  }
};

struct Avx512Mask {
  // Up to 32 labels from p; lanes outside `lanes` are not read.
  __attribute__((target("avx512bw"))) static __mmask32 Block(const uint16_t* row, uint32_t p,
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

  // Masked loads cover the tail, so every position is done in vectors.
  __attribute__((target("avx512bw"))) static void Changes(const uint16_t* row, uint32_t begin,
                                                          uint32_t end, uint64_t* words) {
    constexpr __mmask32 kAll = ~__mmask32{0};
    uint32_t w = 0;
    uint32_t p = begin;
    for (; p + kWordBits <= end; p += kWordBits) {
      words[w++] = _cvtmask64_u64(_mm512_kunpackd(Block(row, p + 32, kAll), Block(row, p, kAll)));
    }
    if (p == end) return;
    const auto lanes = [end](uint32_t from) -> __mmask32 {
      return end - from >= 32 ? kAll : (__mmask32{1} << (end - from)) - 1;
    };
    const __mmask32 high = p + 32 < end ? Block(row, p + 32, lanes(p + 32)) : 0;
    words[w] = _cvtmask64_u64(_mm512_kunpackd(high, Block(row, p, lanes(p))));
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
  for (uint32_t slot = 1; slot < kSlotCount; ++slot) {
    const auto sum = [](uint64_t integer, float value) {
      return integer == kFloatSum ? value : static_cast<float>(integer);
    };
    sums->users[slot - 1] = {sum(acc.integerX[slot], acc.floatX[slot]),
                             sum(acc.integerY[slot], acc.floatY[slot]), acc.count[slot]};
  }
}

// Appends the offsets of the set bits of `bits` (plus `base`). The first
// two are written whether or not they exist, so the common word of one or
// two changes takes no branch; `offsets` has room for two more.
inline void AppendBitOffsets(uint64_t bits, uint32_t base, uint16_t* offsets, uint32_t& count) {
  const auto n = static_cast<uint32_t>(std::popcount(bits));
  offsets[count] = static_cast<uint16_t>(base + std::countr_zero(bits));
  bits &= bits - 1;
  offsets[count + 1] = static_cast<uint16_t>(base + std::countr_zero(bits));
  if (n > 2) {
    for (uint32_t i = 2; i < n; ++i) {
      bits &= bits - 1;
      offsets[count + i] = static_cast<uint16_t>(base + std::countr_zero(bits));
    }
  }
  count += n;
}

// Compiled into each instruction-set variant (always inlined, so its
// popcount and trailing-zero counts use that variant's instructions).
template <typename Mask>
[[gnu::always_inline]] inline void ScanMap(const uint16_t* labels, uint32_t width,
                                           uint32_t height, LabelSums* sums) {
  Accumulators acc;
  uint64_t words[kSegmentWords];
  // The end of the row as the last entry, and two spare ones.
  uint16_t runEnds[kSegment + 3];
  for (uint32_t y = 0; y < height; ++y) {
    const uint16_t* row = labels + size_t{y} * width;
    uint32_t runStart = 0;
    for (uint32_t begin = 0; begin < width; begin += kSegment) {
      const uint32_t end = std::min(width, begin + kSegment);
      const uint32_t wordCount = WordCount(begin, end);
      Mask::Changes(row, begin, end, words);
      uint32_t runCount = 0;
      for (uint32_t w = 0; w < wordCount; ++w) {
        AppendBitOffsets(words[w], w * kWordBits, runEnds, runCount);
      }
      if (end == width) runEnds[runCount++] = static_cast<uint16_t>(end - begin);
      for (uint32_t i = 0; i < runCount; ++i) {
        const uint32_t runEnd = begin + runEnds[i];
        const uint32_t slot = row[runStart] <= kUserLabelCount ? row[runStart] : 0;
        const uint64_t x = acc.integerX[slot] + ColumnSum(runStart, runEnd);
        const uint64_t rowSum = acc.integerY[slot] + uint64_t{y} * (runEnd - runStart);
        acc.count[slot] += runEnd - runStart;
        // Slot 0's sums are never used, so they need no float path.
        if ((((x | rowSum) >> 24) == 0) | (slot == 0)) {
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
