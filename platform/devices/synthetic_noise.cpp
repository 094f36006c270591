// The simulated sensor's noise and missing pixels. All arithmetic is on 16-bit lanes (depths
// up to 32767 mm), so that the row kernel runs eight pixels per SSE2 instruction; the scalar
// reference defines the values.
#include "platform/devices/synthetic_noise.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <utility>

#include "platform/devices/synthetic_noise_kernel.h"
#include "platform/devices/synthetic_random.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace telvaro {
namespace {

#if defined(__SSE2__)
struct Sse2Lanes {
  using Type = __m128i;
  static constexpr uint32_t kLanes = 8;
  static Type Load(const void* p) { return _mm_loadu_si128(static_cast<const Type*>(p)); }
  static void Store(void* p, Type v) { _mm_storeu_si128(static_cast<Type*>(p), v); }
  static Type Set(int16_t v) { return _mm_set1_epi16(v); }
  static Type Add(Type a, Type b) { return _mm_add_epi16(a, b); }
  static Type SubSaturated(Type a, Type b) { return _mm_subs_epu16(a, b); }
  static Type Min(Type a, Type b) { return _mm_min_epi16(a, b); }
  static Type And(Type a, Type b) { return _mm_and_si128(a, b); }
  static Type AndNot(Type a, Type b) { return _mm_andnot_si128(a, b); }
  static Type Or(Type a, Type b) { return _mm_or_si128(a, b); }
  static Type Xor(Type a, Type b) { return _mm_xor_si128(a, b); }
  static Type Greater(Type a, Type b) { return _mm_cmpgt_epi16(a, b); }
  static Type Equal(Type a, Type b) { return _mm_cmpeq_epi16(a, b); }
  static Type Low(Type a, Type b) { return _mm_mullo_epi16(a, b); }
  static Type HighUnsigned(Type a, Type b) { return _mm_mulhi_epu16(a, b); }
  static Type HighSigned(Type a, Type b) { return _mm_mulhi_epi16(a, b); }
  template <int n>
  static Type ShiftRight(Type v) {
    return _mm_srli_epi16(v, n);
  }
  template <int n>
  static Type ShiftRightSigned(Type v) {
    return _mm_srai_epi16(v, n);
  }
  template <int n>
  static Type ShiftLeft(Type v) {
    return _mm_slli_epi16(v, n);
  }
};
#endif

// Each row of each frame reads the tables at its own random offsets below this: two rows
// share both offsets of a pair with odds of 1 in 2^28.
constexpr uint32_t kOffsets = 1U << 14;
constexpr double kGaussSigma = 4096.0 / std::numbers::sqrt2;

uint16_t HighU16(uint16_t a, uint16_t b) { return static_cast<uint16_t>((uint32_t{a} * b) >> 16); }
int16_t HighS16(int16_t a, int16_t b) { return static_cast<int16_t>((int32_t{a} * b) >> 16); }

uint16_t Pixel(uint16_t z, uint16_t nearest, int16_t u, uint16_t e) {
  const uint16_t behind = z > nearest ? static_cast<uint16_t>(z - nearest) : 0;
  const bool edge = behind > 50 + (z >> 5);
  const uint16_t kind = e >> 14;
  uint16_t base = z;
  if (edge && kind == 2)
    base = static_cast<uint16_t>(nearest + HighU16(behind, static_cast<uint16_t>(e << 2)));
  const bool missing = z > kMaxRangeMm || (edge ? kind < 2 : (e & 0x3FF) < kDropoutBelow);
  if (missing) return 0;
  const auto q = static_cast<uint16_t>((uint32_t{base} * base) >> 14);
  const auto sigma = static_cast<int16_t>(HighU16(static_cast<uint16_t>(q << 4), kSigmaFactor));
  const auto noise = static_cast<int16_t>((HighS16(u, sigma) + 2) >> 2);
  return static_cast<uint16_t>(base + noise);
}

}  // namespace

void SensorEffectsOnRowReference(const SensorRow& in, uint32_t width, uint16_t* out) {
  for (uint32_t x = 0; x < width; ++x) {
    const uint16_t nearest = std::min({in.row[x], in.row[x + 2], in.above[x], in.below[x]});
    out[x] = Pixel(in.row[x + 1], nearest, static_cast<int16_t>(in.gaussA[x] + in.gaussB[x]),
                   static_cast<uint16_t>(in.bitsA[x] ^ in.bitsB[x]));
  }
}

#if defined(__SSE2__)
uint32_t SensorEffectsOnVectorsSse2(const SensorRow& in, uint32_t width, uint16_t* out) {
  return SensorEffectsOnVectors<Sse2Lanes>(in, width, out);
}
#endif

void SensorEffectsOnRow(const SensorRow& in, uint32_t width, uint16_t* out) {
  uint32_t x = 0;
#if defined(__x86_64__)
  static const bool kAvx2 = __builtin_cpu_supports("avx2");
  x = kAvx2 ? SensorEffectsOnVectorsAvx2(in, width, out)
            : SensorEffectsOnVectorsSse2(in, width, out);
#elif defined(__SSE2__)
  x = SensorEffectsOnVectorsSse2(in, width, out);
#endif
  const SensorRow tail{in.above + x,  in.row + x,   in.below + x, in.gaussA + x,
                       in.gaussB + x, in.bitsA + x, in.bitsB + x};
  SensorEffectsOnRowReference(tail, width - x, out + x);
}

SensorEffects::SensorEffects(uint32_t width, uint32_t height, uint64_t seed)
    : width_(width), height_(height), seed_(seed), gauss_(kOffsets + width), bits_(gauss_.size()) {
  SplitMix64 random(Mix64(seed) ^ 0x5E9503ULL);
  for (size_t i = 0; i < gauss_.size(); ++i) {
    // Box-Muller, clipped at 4 sigma so that two samples add up within 16 bits.
    const double radius = std::sqrt(-2.0 * std::log(1.0 - random.Uniform(0.0, 1.0)));
    const double angle = 2.0 * std::numbers::pi * random.Uniform(0.0, 1.0);
    const double sample = std::clamp(radius * std::cos(angle), -4.0, 4.0) * kGaussSigma;
    gauss_[i] = static_cast<int16_t>(std::lround(sample));
    bits_[i] = static_cast<uint16_t>(random.Next() >> 48);
  }
}

void SensorEffects::Apply(uint64_t frame, uint16_t* depth) const {
  SplitMix64 random(Mix64(seed_) ^ Mix64(frame));
  // Two offsets into a table, different from each other (equal ones would double the noise
  // or cancel the random bits).
  auto offsets = [&random](uint32_t* first, uint32_t* second) {
    *first = random.Below(kOffsets);
    *second = (*first + 1 + random.Below(kOffsets - 1)) % kOffsets;
  };
  // The clean values of this row and the one above, each with its end values repeated on
  // both sides; the output goes straight into `depth`, which the kernel reads only below.
  uint16_t rows[2][kMaxSensorSide + 2];
  uint16_t* above = rows[0];
  uint16_t* row = rows[1];
  const size_t bytes = width_ * sizeof(uint16_t);
  for (uint32_t y = 0; y < height_; ++y) {
    uint16_t* line = depth + static_cast<size_t>(y) * width_;
    std::memcpy(row + 1, line, bytes);
    row[0] = row[1];
    row[width_ + 1] = row[width_];
    uint32_t gaussA = 0, gaussB = 0, bitsA = 0, bitsB = 0;
    offsets(&gaussA, &gaussB);
    offsets(&bitsA, &bitsB);
    const SensorRow in{y > 0 ? above + 1 : row + 1,
                       row,
                       y + 1 < height_ ? line + width_ : row + 1,
                       gauss_.data() + gaussA,
                       gauss_.data() + gaussB,
                       bits_.data() + bitsA,
                       bits_.data() + bitsB};
    SensorEffectsOnRow(in, width_, line);
    std::swap(above, row);
  }
}

}  // namespace telvaro
