// The fast label scan. Per row segment, vector compares of each label with
// its left neighbour give one 64-bit word of change bits per 64 labels; the
// set bits are where runs of equal labels end. Each run then adds its length and column sum to
// a per-row bin of its label in one step, and each row's bins are folded
// into the totals at once for all labels. The compares exist once per
// instruction set; the widest the processor runs is chosen at first use.
#include "shared/user_label_sums.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "shared/float_run_sum.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Floats hold every whole number up to here.
constexpr uint64_t kExactLimit = uint64_t{1} << 24;
constexpr uint32_t kWordBits = 64;
// Labels per segment of a row: its words stay in the first-level cache.
constexpr uint32_t kSegment = 4096;
constexpr uint32_t kSegmentWords = kSegment / kWordBits;

// The change bits of row positions [p, end), at most 64, one label at a
// time: bit i set when row[p + i] != row[p + i - 1] (p + i > 0).
uint64_t ScalarWord(const uint16_t* row, uint32_t p, uint32_t end) {
  uint64_t word = 0;
  for (uint32_t q = p == 0 ? 1 : p; q < end; ++q) word |= uint64_t{row[q] != row[q - 1]} << (q - p);
  return word;
}

// Change words of a row segment. ChangeWords(row, begin, end, words) stores
// ScalarWord(row, p, min(end, p + 64)) for p = begin, begin + 64, ... below
// end. The vector versions compare a block of labels with the same block
// shifted by one label; a tail shorter than a block is done one label at a
// time.
struct PortableMask {
  // Four labels at a time in a 64-bit word: a lane of label ^ left label is
  // non-zero exactly where a run ends; its top bit, set by the carry of
  // adding 0x7FFF to the low bits or by itself, is gathered into 4 bits by
  // one multiplication (the lanes' bits 15, 31, 47 and 63 land on 45 to 48).
  static uint64_t FourLabelWord(const uint16_t* row, uint32_t p) {
    constexpr uint64_t kLow = 0x7FFF7FFF7FFF7FFF;
    uint64_t labels;
    uint64_t left;
    std::memcpy(&labels, row + p, sizeof labels);
    std::memcpy(&left, row + p - 1, sizeof left);
    const uint64_t differ = labels ^ left;
    const uint64_t top = (((differ & kLow) + kLow) | differ) & ~kLow;
    return ((top >> 15) * 0x0000200040008001) >> 45 & 0xF;
  }
  static uint64_t Word(const uint16_t* row, uint32_t p) {
    uint64_t word = 0;
    for (uint32_t i = 0; i < kWordBits; i += 4) word |= FourLabelWord(row, p + i) << i;
    return word;
  }

  static void ChangeWords(const uint16_t* row, uint32_t begin, uint32_t end, uint64_t* words) {
    constexpr bool kLittleEndian = std::endian::native == std::endian::little;
    for (uint32_t p = begin; p < end; p += kWordBits) {
      const bool inside = kLittleEndian && p > 0 && end - p >= kWordBits;
      *words++ = inside ? Word(row, p) : ScalarWord(row, p, std::min(end, p + kWordBits));
    }
  }
};

#if defined(__x86_64__)

// The shifted block is built from the block and the one before it; before
// the row's first label stands a copy of it, so position 0 is no change.
struct Sse2Mask {
  static __m128i Load(const uint16_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  }
  // The labels one position to the left of v, given the vector before it.
  static __m128i Left(__m128i v, __m128i before) {
    return _mm_or_si128(_mm_slli_si128(v, 2), _mm_srli_si128(before, 14));
  }

  static void ChangeWords(const uint16_t* row, uint32_t begin, uint32_t end, uint64_t* words) {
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
      *words++ = word;
    }
    if (p < end) *words = ScalarWord(row, p, end);
  }
};

struct Avx2Mask {
  __attribute__((target("avx2"))) static __m256i Load(const uint16_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  }
  __attribute__((target("avx2"))) static __m256i Left(__m256i v, __m256i before) {
    return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(before, v, 0x21), 14);
  }

  __attribute__((target("avx2"))) static void ChangeWords(const uint16_t* row, uint32_t begin,
                                                          uint32_t end, uint64_t* words) {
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
      *words++ = word;
    }
    if (p < end) *words = ScalarWord(row, p, end);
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
  __attribute__((target("avx512bw"))) static uint64_t EdgeWord(const uint16_t* row, uint32_t p,
                                                               uint32_t end) {
    return Changes(row, p, Lanes(p, end)) | Changes(row, p + 32, Lanes(p + 32, end)) << 32;
  }

  // Inside the row the neighbours are shifted in from the block before,
  // which here is cheaper than a second, unaligned load; masked loads cover
  // the first block and the tail.
  __attribute__((target("avx512bw"))) static void ChangeWords(const uint16_t* row, uint32_t begin,
                                                              uint32_t end, uint64_t* words) {
    uint32_t p = begin;
    if (p == 0) {
      *words++ = EdgeWord(row, 0, end);
      p = kWordBits;
    }
    if (p + kWordBits <= end) {
      __m512i before = _mm512_loadu_si512(row + p - 32);
      for (; p + kWordBits <= end; p += kWordBits) {
        const __m512i low = _mm512_loadu_si512(row + p);
        const __m512i high = _mm512_loadu_si512(row + p + 32);
        const __mmask32 lowChanges = _mm512_cmpneq_epu16_mask(low, Left(low, before));
        const __mmask32 highChanges = _mm512_cmpneq_epu16_mask(high, Left(high, low));
        *words++ = _cvtmask32_u32(lowChanges) | uint64_t{_cvtmask32_u32(highChanges)} << 32;
        before = high;
      }
    }
    if (p < end) *words = EdgeWord(row, p, end);
  }
};

#endif

// Per-label state of one scan, one slot per label 1 to 9; slots 0 and 10
// take the labels that are not users, whose sums are never used. Sixteen
// slots, so that a row's bins fold in whole vectors.
constexpr uint32_t kSlotCount = 16;
constexpr uint32_t kIgnoredSlot = kUserLabelCount + 1;

inline uint32_t SlotOf(uint32_t label) { return label <= kUserLabelCount ? label : kIgnoredSlot; }

// A run's contribution to its bin: (column sum << 32) + length, as the
// difference of this at its end and at its start. Columns below n sum to
// n (n - 1) / 2 < 2^31 and a row has fewer than 2^16 labels, so a row's
// bins hold both without carry.
inline uint64_t Prefix(uint32_t n) { return ((uint64_t{n} * n - n) << 31) + n; }

struct Accumulators {
  uint64_t bins[kSlotCount] = {};  // the current row's
  // Totals, exact while the sum is below 2^24, where no float addition has
  // rounded. From the row that could take it there on, a coordinate's sum
  // is a float, kept as the whole number it is in floatX / floatY, and its
  // mask in largeX / largeY stops sending it there again.
  uint64_t count[kSlotCount] = {};
  uint64_t x[kSlotCount] = {};
  uint64_t y[kSlotCount] = {};
  uint64_t largeX[kSlotCount] = {};
  uint64_t largeY[kSlotCount] = {};
  uint64_t floatX[kSlotCount] = {};
  uint64_t floatY[kSlotCount] = {};
  uint32_t floatXSlots = 0;  // bit per slot
  uint32_t floatYSlots = 0;
  // Bounding boxes: columns [left, end) and rows [top, bottom].
  uint32_t left[kSlotCount];
  uint32_t end[kSlotCount] = {};
  uint32_t top[kSlotCount];
  uint32_t bottom[kSlotCount] = {};

  Accumulators() {
    for (uint32_t slot = 1; slot <= kUserLabelCount; ++slot) {
      largeX[slot] = largeY[slot] = ~(kExactLimit - 1);
    }
    std::fill(std::begin(left), std::end(left), UINT32_MAX);
    std::fill(std::begin(top), std::end(top), UINT32_MAX);
  }
};

// Where the row's runs have got to across its segments.
struct RunCursor {
  uint32_t start = 0;
  uint64_t prefix = 0;
};

// A run of a user whose column sum is a float: its slot, start and end.
struct FloatRun {
  uint16_t slot;
  uint16_t start;
  uint16_t end;
};

// Adds, in order, the runs of a row segment that end where its words have
// a change bit, and with rowEnd > 0 the row's last run, which ends there.
// Words without changes, usually most, are passed over by compacting the
// indices of the others first. With kFloatRuns, the runs of users in
// floatXSlots are also listed, in order, into floatRuns (without a branch),
// and their count is returned.
template <bool kFloatRuns>
uint32_t AddRuns(Accumulators& acc, const uint16_t* row, uint32_t begin, const uint64_t* words,
                 uint32_t wordCount, uint32_t rowEnd, RunCursor& cursor, FloatRun* floatRuns) {
  uint32_t changed[kSegmentWords];
  uint32_t changedCount = 0;
  for (uint32_t i = 0; i < wordCount; ++i) {
    changed[changedCount] = i;
    changedCount += words[i] != 0;
  }
  uint32_t start = cursor.start;
  uint64_t startPrefix = cursor.prefix;
  uint32_t floatRunCount = 0;
  const auto addRun = [&](uint32_t end) {
    const uint32_t slot = SlotOf(row[start]);
    const uint64_t endPrefix = Prefix(end);
    acc.bins[slot] += endPrefix - startPrefix;
    acc.left[slot] = std::min(acc.left[slot], start);
    acc.end[slot] = std::max(acc.end[slot], end);
    if constexpr (kFloatRuns) {
      floatRuns[floatRunCount] = {static_cast<uint16_t>(slot), static_cast<uint16_t>(start),
                                  static_cast<uint16_t>(end)};
      floatRunCount += (acc.floatXSlots >> slot) & 1;
    }
    start = end;
    startPrefix = endPrefix;
  };
  for (uint32_t k = 0; k < changedCount; ++k) {
    const uint32_t base = begin + changed[k] * kWordBits;
    uint64_t word = words[changed[k]];
    do {
      addRun(base + static_cast<uint32_t>(std::countr_zero(word)));
      word &= word - 1;
    } while (word != 0);
  }
  if (rowEnd > 0) addRun(rowEnd);
  cursor = {start, startPrefix};
  return floatRunCount;
}

// The column sum of a row's runs of `label` added to a float sum, one run
// at a time: for the row in which the sum could pass 2^24.
[[gnu::noinline]] uint64_t AddRowToFloatSum(const uint16_t* row, uint32_t width, uint32_t label,
                                            uint64_t sum) {
  auto value = static_cast<float>(sum);
  for (uint32_t x = 0; x < width;) {
    if (row[x] != label) {
      ++x;
      continue;
    }
    const uint32_t start = x;
    while (x < width && row[x] == label) ++x;
    value = AddRangeToFloatSum(value, start, x - start);
  }
  return static_cast<uint64_t>(value);
}

// The rarer part of folding row y: sums that pass 2^24 in it, and the row
// number added for each label of users whose sums of row numbers are floats.
[[gnu::noinline]] void FoldLargeSums(Accumulators& acc, const uint16_t* row, uint32_t width,
                                     uint32_t y, bool passed) {
  const auto rowCount = [&](uint32_t slot) { return static_cast<uint32_t>(acc.bins[slot]); };
  uint32_t passedY = 0;  // joins floatYSlots after this row, which it has taken in whole
  for (uint32_t slot = 1; passed && slot <= kUserLabelCount; ++slot) {
    if ((acc.x[slot] & acc.largeX[slot]) != 0) {
      acc.floatX[slot] = AddRowToFloatSum(row, width, slot, acc.x[slot] - (acc.bins[slot] >> 32));
      acc.floatXSlots |= 1u << slot;
      acc.largeX[slot] = 0;
    }
    if ((acc.y[slot] & acc.largeY[slot]) != 0) {
      const uint64_t before = acc.y[slot] - uint64_t{rowCount(slot)} * y;
      acc.floatY[slot] = static_cast<uint64_t>(
          AddRepeatedToFloatSum(static_cast<float>(before), y, rowCount(slot)));
      passedY |= 1u << slot;
      acc.largeY[slot] = 0;
    }
  }
  for (uint32_t slots = acc.floatYSlots; slots != 0; slots &= slots - 1) {
    const auto slot = static_cast<uint32_t>(std::countr_zero(slots));
    acc.floatY[slot] = AddRepeatedToLargeSum(acc.floatY[slot], y, rowCount(slot));
  }
  acc.floatYSlots |= passedY;
}

// Adds row y's bins to the totals, for every slot at once, and empties them.
inline void FoldRow(Accumulators& acc, const uint16_t* row, uint32_t width, uint32_t y) {
  uint64_t passed = 0;
  for (uint32_t slot = 0; slot < kSlotCount; ++slot) {
    const uint64_t bin = acc.bins[slot];
    const uint64_t count = bin & 0xFFFFFFFF;
    acc.count[slot] += count;
    acc.x[slot] += bin >> 32;
    acc.y[slot] += count * y;
    acc.top[slot] = count != 0 ? std::min(acc.top[slot], y) : acc.top[slot];
    acc.bottom[slot] = count != 0 ? y : acc.bottom[slot];
    passed |= (acc.x[slot] & acc.largeX[slot]) | (acc.y[slot] & acc.largeY[slot]);
  }
  if ((passed | acc.floatYSlots) != 0) [[unlikely]] {
    FoldLargeSums(acc, row, width, y, passed != 0);
  }
  std::fill(std::begin(acc.bins), std::end(acc.bins), 0);
}

void StoreSums(const Accumulators& acc, LabelSums* sums) {
  for (uint32_t slot = 1; slot <= kUserLabelCount; ++slot) {
    const auto sum = [slot](uint32_t floatSlots, const uint64_t* integer, const uint64_t* value) {
      return static_cast<float>(((floatSlots >> slot) & 1) != 0 ? value[slot] : integer[slot]);
    };
    const bool present = acc.count[slot] != 0;
    const auto side = [present](uint32_t value) {
      return static_cast<uint16_t>(present ? value : 0);
    };
    sums->users[slot - 1] = {sum(acc.floatXSlots, acc.x, acc.floatX),
                             sum(acc.floatYSlots, acc.y, acc.floatY),
                             static_cast<uint32_t>(acc.count[slot]),
                             side(acc.left[slot]),
                             side(acc.top[slot]),
                             side(acc.end[slot] - 1),
                             side(acc.bottom[slot])};
  }
}

template <typename Mask>
[[gnu::always_inline]] inline void ScanMap(const uint16_t* labels, uint32_t width, uint32_t height,
                                           LabelSums* sums) {
  Accumulators acc;
  uint64_t words[kSegmentWords];
  FloatRun floatRuns[kSegment + 1];
  for (uint32_t y = 0; y < height; ++y) {
    const uint16_t* row = labels + size_t{y} * width;
    RunCursor cursor;
    for (uint32_t begin = 0; begin < width; begin += kSegment) {
      const uint32_t end = std::min(width, begin + kSegment);
      const uint32_t wordCount = (end - begin + kWordBits - 1) / kWordBits;
      const uint32_t rowEnd = end == width ? width : 0;
      Mask::ChangeWords(row, begin, end, words);
      if (acc.floatXSlots == 0) {
        AddRuns<false>(acc, row, begin, words, wordCount, rowEnd, cursor, floatRuns);
        continue;
      }
      const uint32_t floatRunCount =
          AddRuns<true>(acc, row, begin, words, wordCount, rowEnd, cursor, floatRuns);
      for (uint32_t i = 0; i < floatRunCount; ++i) {
        const FloatRun& run = floatRuns[i];
        acc.floatX[run.slot] =
            AddRangeToLargeSum(acc.floatX[run.slot], run.start, run.end - run.start);
      }
    }
    FoldRow(acc, row, width, y);
  }
  StoreSums(acc, sums);
}

#if defined(__x86_64__)
// Each variant compiles the whole scan for its instruction set.
__attribute__((target("avx512bw,avx2,popcnt,bmi,bmi2"), flatten)) void ScanAvx512(
    const uint16_t* labels, uint32_t width, uint32_t height, LabelSums* sums) {
  ScanMap<Avx512Mask>(labels, width, height, sums);
}
__attribute__((target("avx2,popcnt,bmi,bmi2"), flatten)) void ScanAvx2(const uint16_t* labels,
                                                                       uint32_t width,
                                                                       uint32_t height,
                                                                       LabelSums* sums) {
  ScanMap<Avx2Mask>(labels, width, height, sums);
}
__attribute__((target("popcnt"), flatten)) void ScanSse2(const uint16_t* labels, uint32_t width,
                                                         uint32_t height, LabelSums* sums) {
  ScanMap<Sse2Mask>(labels, width, height, sums);
}
#endif
[[gnu::flatten]] void ScanPortable(const uint16_t* labels, uint32_t width, uint32_t height,
                                   LabelSums* sums) {
  ScanMap<PortableMask>(labels, width, height, sums);
}

constexpr std::array kImplementations = {
#if defined(__x86_64__)
    UserLabelScanImplementation{"avx512bw", ScanAvx512},
    UserLabelScanImplementation{"avx2", ScanAvx2},
    UserLabelScanImplementation{"sse2", ScanSse2},
#endif
    UserLabelScanImplementation{"portable", ScanPortable},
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
