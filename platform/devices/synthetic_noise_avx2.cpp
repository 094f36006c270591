// The sensor effects' row kernel for AVX2, built with AVX2 enabled for this file alone; it
// instantiates nothing but its own lane type, so no AVX2 code reaches other callers.
#include <immintrin.h>

#include <cstdint>

#include "platform/devices/synthetic_noise_kernel.h"

namespace telvaro {
namespace {

// Supplies the sixteen-lane operations the shared row kernel is written over, and the entry point
// that runs it with them. SensorEffectsOnRow calls that entry point where the processor has AVX2.
// The operations hold no state, and each must agree lane for lane with its SSE2 counterpart, or
// one seed would give different frames on different machines.
struct Avx2Lanes {
  using Type = __m256i;
  static constexpr uint32_t kLanes = 16;
  // Unaligned, because the kernel loads the row at x, x + 1 and x + 2 and the tables at random
  // offsets.
  static Type Load(const void* p) { return _mm256_loadu_si256(static_cast<const Type*>(p)); }
  static void Store(void* p, Type v) { _mm256_storeu_si256(static_cast<Type*>(p), v); }
  static Type Set(int16_t v) { return _mm256_set1_epi16(v); }
  static Type Add(Type a, Type b) { return _mm256_add_epi16(a, b); }
  static Type SubSaturated(Type a, Type b) { return _mm256_subs_epu16(a, b); }
  static Type Min(Type a, Type b) { return _mm256_min_epi16(a, b); }
  static Type And(Type a, Type b) { return _mm256_and_si256(a, b); }
  // Inverts its first operand, so the kernel passes the mask first and keeps b where the mask is
  // clear.
  static Type AndNot(Type a, Type b) { return _mm256_andnot_si256(a, b); }
  static Type Or(Type a, Type b) { return _mm256_or_si256(a, b); }
  static Type Xor(Type a, Type b) { return _mm256_xor_si256(a, b); }
  static Type Greater(Type a, Type b) { return _mm256_cmpgt_epi16(a, b); }
  static Type Equal(Type a, Type b) { return _mm256_cmpeq_epi16(a, b); }
  static Type Low(Type a, Type b) { return _mm256_mullo_epi16(a, b); }
  static Type HighUnsigned(Type a, Type b) { return _mm256_mulhi_epu16(a, b); }
  static Type HighSigned(Type a, Type b) { return _mm256_mulhi_epi16(a, b); }
  template <int n>
  static Type ShiftRight(Type v) {
    return _mm256_srli_epi16(v, n);
  }
  template <int n>
  static Type ShiftRightSigned(Type v) {
    // Copies the sign bit in, so negative noise stays negative: -6 shifted by 2 gives -2.
    return _mm256_srai_epi16(v, n);
  }
  template <int n>
  static Type ShiftLeft(Type v) {
    return _mm256_slli_epi16(v, n);
  }
};

}  // namespace

uint32_t SensorEffectsOnVectorsAvx2(const SensorRow& in, uint32_t width, uint16_t* out) {
  // A width of 100 returns 96; SensorEffectsOnRow leaves the last 4 pixels to the reference.
  return SensorEffectsOnVectors<Avx2Lanes>(in, width, out);
}

}  // namespace telvaro
