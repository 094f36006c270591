// The row kernel of the simulated sensor's effects, written once over a vector of 16-bit
// lanes; synthetic_noise.cpp instantiates it for SSE2 and synthetic_noise_avx2.cpp for AVX2.
#pragma once

#include <cstdint>

#include "platform/devices/synthetic_noise.h"

namespace telvaro {

constexpr uint16_t kMaxRangeMm = 8000;
constexpr uint16_t kDropoutBelow = 5;  // of 1024
// sigma in 1/64 mm is 64 * 1.5e-6 * z^2 = HighU16((z^2 >> 14) << 4, kSigmaFactor).
constexpr uint16_t kSigmaFactor = 6442;

// Applies SensorEffectsOnRowReference's definition to whole vectors of pixels from the row's
// start; returns how many pixels it did (a multiple of V::kLanes). V supplies the lane
// operations on V::Type; every value is at most 32767, so signed compares and minimums are
// exact.
template <typename V>
uint32_t SensorEffectsOnVectors(const SensorRow& in, uint32_t width, uint16_t* out) {
  using T = typename V::Type;
  const T maxRange = V::Set(kMaxRangeMm);
  const T fifty = V::Set(50);
  const T two = V::Set(2);
  const T dropoutBelow = V::Set(kDropoutBelow);
  const T low10 = V::Set(0x3FF);
  const T sigmaFactor = V::Set(static_cast<int16_t>(kSigmaFactor));
  const T zero = V::Set(0);
  // Local copies: the stores to `out` could otherwise alias the fields of `in`.
  const uint16_t* const row = in.row;
  const uint16_t* const above = in.above;
  const uint16_t* const below = in.below;
  const int16_t* const gaussA = in.gaussA;
  const int16_t* const gaussB = in.gaussB;
  const uint16_t* const bitsA = in.bitsA;
  const uint16_t* const bitsB = in.bitsB;
  uint32_t x = 0;
  for (; x + V::kLanes <= width; x += V::kLanes) {
    const T z = V::Load(row + x + 1);
    const T nearest = V::Min(V::Min(V::Load(row + x), V::Load(row + x + 2)),
                             V::Min(V::Load(above + x), V::Load(below + x)));
    const T u = V::Add(V::Load(gaussA + x), V::Load(gaussB + x));
    const T e = V::Xor(V::Load(bitsA + x), V::Load(bitsB + x));
    const T behind = V::SubSaturated(z, nearest);
    const T edge = V::Greater(behind, V::Add(fifty, V::template ShiftRight<5>(z)));
    const T kind = V::template ShiftRight<14>(e);
    const T mixed = V::And(edge, V::Equal(kind, two));
    const T mixedBase = V::Add(nearest, V::HighUnsigned(behind, V::template ShiftLeft<2>(e)));
    const T base = V::Or(V::And(mixed, mixedBase), V::AndNot(mixed, z));
    const T edgeMissing = V::Equal(V::template ShiftRight<15>(e), zero);  // kind < 2
    const T dropout = V::Greater(dropoutBelow, V::And(e, low10));
    const T missing =
        V::Or(V::Greater(z, maxRange), V::Or(V::And(edge, edgeMissing), V::AndNot(edge, dropout)));
    // (base * base) >> 14 from the low and high halves of the product.
    const T q = V::Or(V::template ShiftRight<14>(V::Low(base, base)),
                      V::template ShiftLeft<2>(V::HighUnsigned(base, base)));
    const T sigma = V::HighUnsigned(V::template ShiftLeft<4>(q), sigmaFactor);
    const T noise = V::template ShiftRightSigned<2>(V::Add(V::HighSigned(u, sigma), two));
    V::Store(out + x, V::AndNot(missing, V::Add(base, noise)));
  }
  return x;
}

#if defined(__SSE2__)
// SensorEffectsOnVectors with SSE2, 8 pixels a vector.
uint32_t SensorEffectsOnVectorsSse2(const SensorRow& in, uint32_t width, uint16_t* out);
#endif
#if defined(__x86_64__)
// SensorEffectsOnVectors with AVX2, 16 pixels a vector; only where
// __builtin_cpu_supports("avx2").
uint32_t SensorEffectsOnVectorsAvx2(const SensorRow& in, uint32_t width, uint16_t* out);
#endif

}  // namespace telvaro
