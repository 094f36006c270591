// The label-map reduction on realistic 640 x 480 maps with 1 to 6
// people-shaped users, against two baselines: one vectorised read pass over
// the map (the floor: summing its labels) and the literal per-label scan.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "shared/people_label_map.h"
#include "shared/user_label_sums.h"
#include "shared/user_label_sums_reference.h"
#include "shared/user_points.h"

namespace {

// Four benchmarks take their label map from one cached set, picked by user count, so their results
// for the same count come from identical input. The floor only adds the labels up, the plain run
// does the reference scan and then places the points, and the reduction is timed end to end
// against both. The variant benchmark times the scan step alone. Before their timed loops, the
// reduction and the variants compare one result with the reference and skip the run on a mismatch,
// so a wrong result gets no timing.
constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;

// Users 1 to k spread from 2% to the largest share that leaves room for the
// others (at most 25% each).
std::vector<double> Shares(int users) {
  // Handled apart because the spacing below divides by users - 1.
  if (users == 1) return {0.25};
  // For 6 users the cap is 0.8 / 6, about 0.133, so the shares climb from 0.02 to 0.133 and add up
  // to about 0.46. For 2 users 0.25 is the smaller bound, giving 0.02 and 0.25.
  const double largest = std::min(0.25, 0.8 / users);
  std::vector<double> shares;
  for (int i = 0; i < users; ++i) shares.push_back(0.02 + (largest - 0.02) * i / (users - 1));
  return shares;
}

const std::vector<uint16_t>& Map(int users) {
  // All six maps are built on the first call and kept, so the returned reference stays valid. The
  // benchmarks call this before their timed loops, which keeps the building out of the figures.
  // Valid user counts are 1 to 6.
  static std::vector<std::vector<uint16_t>> maps = [] {
    std::vector<std::vector<uint16_t>> made;
    for (int k = 1; k <= 6; ++k) {
      const std::vector<double> shares = Shares(k);
      made.push_back(PeopleLabelMap(kWidth, kHeight, shares, static_cast<uint32_t>(100 + k)));
    }
    return made;
  }();
  return maps[static_cast<size_t>(users - 1)];
}

// The floor: the labels summed, 32 or 64 at a time.
uint64_t SumLabelsPortable(const uint16_t* labels, size_t count) {
  uint64_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += labels[i];
  return sum;
}

#if defined(__x86_64__)
// The target attribute lets this one function use AVX2 whatever the build flags, so it may run
// only after the processor check in BestSumLabels.
__attribute__((target("avx2"))) uint64_t SumLabelsAvx2(const uint16_t* labels, size_t count) {
  const __m256i ones = _mm256_set1_epi16(1);
  __m256i low = _mm256_setzero_si256();
  __m256i high = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(labels + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(labels + i + 16));
    // Multiplying by one and adding neighbours widens pairs of 16-bit labels to 32-bit sums. The
    // multiply reads labels as signed, so the total holds for labels below 32768.
    low = _mm256_add_epi32(low, _mm256_madd_epi16(a, ones));
    high = _mm256_add_epi32(high, _mm256_madd_epi16(b, ones));
  }
  alignas(32) uint32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_add_epi32(low, high));
  uint64_t sum = 0;
  for (const uint32_t lane : lanes) sum += lane;
  // Adds the labels left after the last full group of 32; a 640 x 480 map leaves none.
  return sum + SumLabelsPortable(labels + i, count - i);
}

__attribute__((target("avx512bw"))) uint64_t SumLabelsAvx512(const uint16_t* labels, size_t count) {
  const __m512i ones = _mm512_set1_epi16(1);
  __m512i low = _mm512_setzero_si512();
  __m512i high = _mm512_setzero_si512();
  size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    const __m512i a = _mm512_loadu_si512(labels + i);
    const __m512i b = _mm512_loadu_si512(labels + i + 32);
    low = _mm512_add_epi32(low, _mm512_madd_epi16(a, ones));
    high = _mm512_add_epi32(high, _mm512_madd_epi16(b, ones));
  }
  // The aligned store below needs this alignment.
  alignas(64) uint32_t lanes[16];
  _mm512_store_si512(lanes, _mm512_add_epi32(low, high));
  uint64_t sum = 0;
  for (const uint32_t lane : lanes) sum += lane;
  return sum + SumLabelsPortable(labels + i, count - i);
}
#endif

using SumLabels = uint64_t (*)(const uint16_t*, size_t);

// The widest floor, so the comparison is with the best plain read.
SumLabels BestSumLabels() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  // Widest first, since a processor with AVX-512BW would pass the AVX2 test too.
  if (__builtin_cpu_supports("avx512bw")) return SumLabelsAvx512;
  if (__builtin_cpu_supports("avx2")) return SumLabelsAvx2;
#endif
  return SumLabelsPortable;
}

bool SameSums(const LabelSums& a, const LabelSums& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool SamePoints(const UserPoints& a, const UserPoints& b) {
  // Equal counts come first, so the byte comparison covers just the published points and ignores
  // entries past the count.
  if (a.count != b.count) return false;
  return std::memcmp(a.points, b.points, a.count * sizeof(ScenePoint)) == 0;
}

// What the literal algorithm publishes.
UserPoints PlainPoints(const std::vector<uint16_t>& map) {
  LabelSums sums;
  SumUserLabelsReference(map.data(), kWidth, kHeight, &sums);
  UserPoints points;
  PlaceUserPoints(sums, map.data(), kWidth, kHeight, &points);
  return points;
}

void ReportMap(benchmark::State& state, const std::vector<uint16_t>& map) {
  // Called after the timed loop, when the iteration count is final. One pass over a 640 x 480 map
  // counts as 614400 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(map.size() * sizeof(uint16_t)));
}

void BM_ReadFloor(benchmark::State& state) {
  const std::vector<uint16_t>& map = Map(static_cast<int>(state.range(0)));
  const SumLabels sum = BestSumLabels();
  for (auto _ : state) benchmark::DoNotOptimize(sum(map.data(), map.size()));
  ReportMap(state, map);
}

void BM_Reduce(benchmark::State& state) {
  const std::vector<uint16_t>& map = Map(static_cast<int>(state.range(0)));
  UserPoints points;
  ReduceUserPoints(map.data(), kWidth, kHeight, &points);
  if (!SamePoints(points, PlainPoints(map))) {
    state.SkipWithError("the fast path publishes other points than the literal algorithm");
    return;
  }
  for (auto _ : state) {
    ReduceUserPoints(map.data(), kWidth, kHeight, &points);
    benchmark::DoNotOptimize(points);
  }
  state.counters["points"] = points.count;
  ReportMap(state, map);
}

void BM_ReducePlain(benchmark::State& state) {
  const std::vector<uint16_t>& map = Map(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    UserPoints points = PlainPoints(map);
    benchmark::DoNotOptimize(points);
  }
  ReportMap(state, map);
}

// The scan alone in each instruction-set variant this processor runs.
void BM_ScanVariant(benchmark::State& state) {
  const std::vector<uint16_t>& map = Map(static_cast<int>(state.range(0)));
  const auto variants = UserLabelScanImplementations();
  // The registered indices are fixed at 0 to 3, while the list's length varies, so an index past
  // its end is skipped before it is used.
  if (static_cast<size_t>(state.range(1)) >= variants.size()) {
    state.SkipWithError("variant not supported here");
    return;
  }
  const UserLabelScanImplementation& variant = variants[static_cast<size_t>(state.range(1))];
  state.SetLabel(variant.name);
  LabelSums sums;
  LabelSums reference;
  SumUserLabelsReference(map.data(), kWidth, kHeight, &reference);
  variant.scan(map.data(), kWidth, kHeight, &sums);
  if (!SameSums(sums, reference)) {
    state.SkipWithError("the fast scan's sums differ from the literal scan's");
    return;
  }
  for (auto _ : state) {
    variant.scan(map.data(), kWidth, kHeight, &sums);
    benchmark::DoNotOptimize(sums);
  }
  ReportMap(state, map);
}

BENCHMARK(BM_ReadFloor)->DenseRange(1, 6);
BENCHMARK(BM_Reduce)->DenseRange(1, 6);
BENCHMARK(BM_ReducePlain)->DenseRange(1, 6);
// Runs the smallest and largest user counts with each of four variant indices, eight runs in all.
BENCHMARK(BM_ScanVariant)->ArgsProduct({{1, 6}, {0, 1, 2, 3}});

}  // namespace

BENCHMARK_MAIN();
