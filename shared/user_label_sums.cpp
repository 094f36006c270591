// The fast label scan. A first pass finds, with vector compares of each
// label with its left neighbour, the positions where one label gives way to
// another; each such change closes the run of the label before it and opens
// the run of the one after it, so it adds its position terms to the first
// and takes them from the second: whole-number sums of every label's
// columns and rows at the cost of a few additions per change. A user whose
// sums stay within 2^24, where floats hold every whole number, is done;
// only a user past it gets a second pass over its own rows, which adds its
// runs with the float rounding of one addition at a time. The compares
// exist once per instruction set; the widest the processor runs is chosen
// at first use.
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
constexpr uint32_t kWordBits = 64;

// The change bits of row positions [p, end), at most 64, one label at a
// time: bit i set when row[p + i] != row[p + i - 1] (p + i > 0).
uint64_t ScalarChanges(const uint16_t* row, uint32_t p, uint32_t end) {
  uint64_t word = 0;
  for (uint32_t q = p == 0 ? 1 : p; q < end; ++q) word |= uint64_t{row[q] != row[q - 1]} << (q - p);
  return word;
}

// The match bits of row positions [p, end), at most 64: bit i set when
// row[p + i] == label.
uint64_t ScalarMatches(const uint16_t* row, uint32_t p, uint32_t end, uint16_t label) {
  uint64_t word = 0;
  for (uint32_t q = p; q < end; ++q) word |= uint64_t{row[q] == label} << (q - p);
  return word;
}

// The 64 labels from row + p in two ways: Changes, bit i set when
// row[p + i] != row[p + i - 1] (p >= 1); Matches, bit i set when
// row[p + i] == label. All 64 labels must lie in the row.
struct PortableMask {
  static uint64_t Changes(const uint16_t* row, uint32_t p) {
    return ScalarChanges(row, p, p + kWordBits);
  }
  static uint64_t Matches(const uint16_t* row, uint32_t p, uint16_t label) {
    return ScalarMatches(row, p, p + kWordBits, label);
  }
};

#if defined(__x86_64__)

// The vector versions compare each block with the same labels loaded one
// position earlier: the second load hits the lines the first just brought.
struct Sse2Mask {
  static __m128i Load(const uint16_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  }
  // Bits of the 16 labels from `at` equal to their counterparts in `other`.
  static uint64_t Equal16(const uint16_t* at, __m128i low, __m128i high) {
    return static_cast<uint32_t>(_mm_movemask_epi8(
        _mm_packs_epi16(_mm_cmpeq_epi16(Load(at), low), _mm_cmpeq_epi16(Load(at + 8), high))));
  }
  static uint64_t Changes(const uint16_t* row, uint32_t p) {
    uint64_t equal = 0;
    for (uint32_t i = 0; i < kWordBits; i += 16) {
      equal |= Equal16(row + p + i, Load(row + p + i - 1), Load(row + p + i + 7)) << i;
    }
    return ~equal;
  }
  static uint64_t Matches(const uint16_t* row, uint32_t p, uint16_t label) {
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(label));
    uint64_t equal = 0;
    for (uint32_t i = 0; i < kWordBits; i += 16) equal |= Equal16(row + p + i, wanted, wanted) << i;
    return equal;
  }
};

struct Avx2Mask {
  __attribute__((target("avx2"))) static __m256i Load(const uint16_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  }
  // Bits of the 32 labels from `at` equal to their counterparts in low
  // (first 16) and high; packs interleaves the 128-bit halves, the permute
  // puts them in order.
  __attribute__((target("avx2"))) static uint64_t Equal32(const uint16_t* at, __m256i low,
                                                          __m256i high) {
    const __m256i equal =
        _mm256_permute4x64_epi64(_mm256_packs_epi16(_mm256_cmpeq_epi16(Load(at), low),
                                                    _mm256_cmpeq_epi16(Load(at + 16), high)),
                                 0xD8);
    return static_cast<uint32_t>(_mm256_movemask_epi8(equal));
  }
  __attribute__((target("avx2"))) static uint64_t Changes(const uint16_t* row, uint32_t p) {
    const uint16_t* at = row + p;
    return ~(Equal32(at, Load(at - 1), Load(at + 15)) |
             Equal32(at + 32, Load(at + 31), Load(at + 47)) << 32);
  }
  __attribute__((target("avx2"))) static uint64_t Matches(const uint16_t* row, uint32_t p,
                                                          uint16_t label) {
    const __m256i wanted = _mm256_set1_epi16(static_cast<short>(label));
    return Equal32(row + p, wanted, wanted) | Equal32(row + p + 32, wanted, wanted) << 32;
  }
};

struct Avx512Mask {
  __attribute__((target("avx512bw"))) static __m512i Load(const uint16_t* at) {
    return _mm512_loadu_si512(at);
  }
  __attribute__((target("avx512bw"))) static uint64_t Changes(const uint16_t* row, uint32_t p) {
    const uint16_t* at = row + p;
    const __mmask32 low = _mm512_cmpneq_epu16_mask(Load(at), Load(at - 1));
    const __mmask32 high = _mm512_cmpneq_epu16_mask(Load(at + 32), Load(at + 31));
    return _cvtmask32_u32(low) | uint64_t{_cvtmask32_u32(high)} << 32;
  }
  __attribute__((target("avx512bw"))) static uint64_t Matches(const uint16_t* row, uint32_t p,
                                                              uint16_t label) {
    const __m512i wanted = _mm512_set1_epi16(static_cast<short>(label));
    const __mmask32 low = _mm512_cmpeq_epu16_mask(Load(row + p), wanted);
    const __mmask32 high = _mm512_cmpeq_epu16_mask(Load(row + p + 32), wanted);
    return _cvtmask32_u32(low) | uint64_t{_cvtmask32_u32(high)} << 32;
  }
};

#endif

// Calls visit(p, word) for the 64-position words of [first, width) of a
// row, in order; bit i of a word stands for position p + i. Full words come
// from `full(p)`; the last partial one is the word that ends at the row's
// end, with the positions already visited shifted out, or, in a row too
// short for that (p - shift < minimum), from `scalar(p)`.
template <typename Full, typename Scalar, typename Visit>
void ForEachWord(uint32_t first, uint32_t width, uint32_t minimum, Full full, Scalar scalar,
                 Visit visit) {
  uint32_t p = first;
  for (; p + kWordBits <= width; p += kWordBits) visit(p, full(p));
  if (p >= width) return;
  if (width >= minimum + kWordBits) {
    const uint32_t last = width - kWordBits;
    visit(p, full(last) >> (p - last));
  } else {
    visit(p, scalar(p));
  }
}

// Slots of the first pass: users at their label; every other label in one
// of the ignored slots, taken in turn by position so that their updates do
// not wait on each other. Ignored slots are never read.
constexpr uint32_t kIgnoredSlots = 4;
constexpr uint32_t kSlotCount = 1 + kUserLabelCount + kIgnoredSlots;

uint32_t SlotOf(uint32_t label, uint32_t x) {
  return label - 1 < kUserLabelCount ? label : kUserLabelCount + 1 + (x & (kIgnoredSlots - 1));
}

// Whole-number totals per slot, kept modulo 2^64: a change at column x
// adds x (count) and x(x - 1)/2 (columns before x) times the row to the
// label that ends there and takes them from the one that begins there, and
// the row's end adds them for width to its last label. What is left is,
// per label, the count, the sum of columns and the sum of rows of its
// entries. The rows where a label's runs begin bound where it occurs.
struct Totals {
  uint64_t count[kSlotCount] = {};
  uint64_t x[kSlotCount] = {};
  uint64_t y[kSlotCount] = {};
  uint32_t firstRow[kSlotCount];
  uint32_t lastRow[kSlotCount] = {};
  Totals() { std::fill(std::begin(firstRow), std::end(firstRow), UINT32_MAX); }

  void Add(uint32_t slot, uint64_t entries, uint64_t columns, uint64_t rows) {
    count[slot] += entries;
    x[slot] += columns;
    y[slot] += rows;
  }
  void Subtract(uint32_t slot, uint64_t entries, uint64_t columns, uint64_t rows) {
    count[slot] -= entries;
    x[slot] -= columns;
    y[slot] -= rows;
  }
  void RunBegins(uint32_t slot, uint32_t row) {
    firstRow[slot] = std::min(firstRow[slot], row);
    lastRow[slot] = std::max(lastRow[slot], row);
  }
};

uint64_t ColumnsBefore(uint64_t x) { return x * (x - 1) / 2; }

// Changes are found a row word at a time and kept, as (row << 16) + column,
// until enough have gathered; then they are added to the totals in one
// loop. Finding them takes no branch that depends on the labels for words
// of up to two changes, and adding them none at all.
constexpr uint32_t kChangeBatch = 4096;

struct ChangeBatch {
  uint32_t entries[kChangeBatch + kWordBits];
  uint32_t count = 0;

  // Appends base + i for each set bit i of word; the first two entries are
  // written whether or not they exist.
  void Append(uint64_t word, uint32_t base) {
    const auto n = static_cast<uint32_t>(std::popcount(word));
    entries[count] = base + static_cast<uint32_t>(std::countr_zero(word));
    word &= word - 1;
    entries[count + 1] = base + static_cast<uint32_t>(std::countr_zero(word));
    for (uint32_t i = 2; i < n; ++i) {
      word &= word - 1;
      entries[count + i] = base + static_cast<uint32_t>(std::countr_zero(word));
    }
    count += n;
  }
  bool Full() const { return count >= kChangeBatch; }

  void AddTo(Totals& totals, const uint16_t* labels, uint32_t width) {
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t x = entries[i] & 0xFFFFu;
      const uint32_t y = entries[i] >> 16;
      const uint16_t* row = labels + size_t{y} * width;
      const uint32_t ending = SlotOf(row[x - 1], x);
      const uint32_t beginning = SlotOf(row[x], x);
      const uint64_t columns = ColumnsBefore(x);
      const uint64_t rows = uint64_t{y} * x;
      totals.Add(ending, x, columns, rows);
      totals.Subtract(beginning, x, columns, rows);
      totals.RunBegins(beginning, y);
    }
    count = 0;
  }
};

template <typename Mask>
void SumChanges(const uint16_t* labels, uint32_t width, uint32_t height, Totals& totals) {
  const uint64_t rowColumns = ColumnsBefore(width);
  ChangeBatch batch;
  for (uint32_t y = 0; y < height; ++y) {
    const uint16_t* row = labels + size_t{y} * width;
    totals.RunBegins(SlotOf(row[0], 0), y);
    ForEachWord(
        1, width, 1, [row](uint32_t p) { return Mask::Changes(row, p); },
        [row, width](uint32_t p) { return ScalarChanges(row, p, width); },
        [&](uint32_t p, uint64_t word) {
          batch.Append(word, y << 16 | p);
          if (batch.Full()) batch.AddTo(totals, labels, width);
        });
    totals.Add(SlotOf(row[width - 1], width), width, rowColumns, uint64_t{y} * width);
  }
  batch.AddTo(totals, labels, width);
}

// One coordinate's running float sum, kept as a whole number while no
// addition can have rounded (below 2^24); the addition that could take it
// there switches it to a float, to which that and every later addition is
// made with the rounding of one at a time.
struct RunningSum {
  uint64_t whole = 0;
  float value = 0.0f;
  bool rounded = false;

  template <typename AddToFloat>
  void Add(uint64_t exact, AddToFloat addToFloat) {
    if (!rounded && whole + exact < kExactLimit) {
      whole += exact;
      return;
    }
    if (!rounded) {
      value = static_cast<float>(whole);
      rounded = true;
    }
    value = addToFloat(value);
  }
  float Result() const { return rounded ? value : static_cast<float>(whole); }
};

// The float sums of one user over rows [firstRow, lastRow], run by run in
// row-major order; the user's rows of one row are consecutive additions of
// the same value, so they are added per row.
template <typename Mask>
UserSums SumUserRuns(const uint16_t* labels, uint32_t width, uint32_t firstRow, uint32_t lastRow,
                     uint16_t label) {
  RunningSum x;
  RunningSum y;
  uint32_t count = 0;
  for (uint32_t rowIndex = firstRow; rowIndex <= lastRow; ++rowIndex) {
    const uint16_t* row = labels + size_t{rowIndex} * width;
    uint32_t rowCount = 0;
    uint32_t runStart = 0;
    bool inRun = false;
    const auto addRun = [&](uint32_t end) {
      const uint32_t length = end - runStart;
      rowCount += length;
      x.Add((uint64_t{runStart} + end - 1) * length / 2,
            [&](float sum) { return AddRangeToFloatSum(sum, runStart, length); });
    };
    ForEachWord(
        0, width, 0, [row, label](uint32_t p) { return Mask::Matches(row, p, label); },
        [row, width, label](uint32_t p) { return ScalarMatches(row, p, width, label); },
        [&](uint32_t p, uint64_t word) {
          // Bits where a run of the user begins or ends.
          for (uint64_t edges = word ^ (word << 1 | uint64_t{inRun}); edges != 0;
               edges &= edges - 1) {
            const uint32_t at = p + static_cast<uint32_t>(std::countr_zero(edges));
            if (inRun) {
              addRun(at);
            } else {
              runStart = at;
            }
            inRun = !inRun;
          }
          // A run that reaches the row's end in a shifted last word ends
          // there by the zeros shifted in, as it would below.
        });
    if (inRun) addRun(width);
    count += rowCount;
    if (rowCount != 0) {
      y.Add(uint64_t{rowIndex} * rowCount,
            [&](float sum) { return AddRepeatedToFloatSum(sum, rowIndex, rowCount); });
    }
  }
  return {x.Result(), y.Result(), count};
}

template <typename Mask>
void ScanMap(const uint16_t* labels, uint32_t width, uint32_t height, LabelSums* sums) {
  *sums = LabelSums{};
  if (width == 0 || height == 0) return;
  Totals totals;
  SumChanges<Mask>(labels, width, height, totals);
  for (uint32_t label = 1; label <= kUserLabelCount; ++label) {
    UserSums& user = sums->users[label - 1];
    if (totals.x[label] <= kExactLimit && totals.y[label] <= kExactLimit) {
      // Every partial sum is at most the total: no addition rounded.
      user = {static_cast<float>(totals.x[label]), static_cast<float>(totals.y[label]),
              static_cast<uint32_t>(totals.count[label])};
    } else {
      user = SumUserRuns<Mask>(labels, width, totals.firstRow[label], totals.lastRow[label],
                               static_cast<uint16_t>(label));
    }
  }
}

#if defined(__x86_64__)
// The whole scan in each instruction set, its compares inlined.
__attribute__((target("avx512bw,bmi,popcnt"), flatten)) void ScanAvx512(const uint16_t* labels,
                                                                        uint32_t width,
                                                                        uint32_t height,
                                                                        LabelSums* sums) {
  ScanMap<Avx512Mask>(labels, width, height, sums);
}
__attribute__((target("avx2,bmi,popcnt"), flatten)) void ScanAvx2(const uint16_t* labels,
                                                                  uint32_t width, uint32_t height,
                                                                  LabelSums* sums) {
  ScanMap<Avx2Mask>(labels, width, height, sums);
}
__attribute__((flatten)) void ScanSse2(const uint16_t* labels, uint32_t width, uint32_t height,
                                       LabelSums* sums) {
  ScanMap<Sse2Mask>(labels, width, height, sums);
}
#endif

constexpr std::array kImplementations = {
#if defined(__x86_64__)
    UserLabelScanImplementation{"avx512bw", ScanAvx512},
    UserLabelScanImplementation{"avx2", ScanAvx2},
    UserLabelScanImplementation{"sse2", ScanSse2},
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
