// The background's learning for AVX2, built with AVX2 enabled for this file
// alone.
#include "modules/dravenholt/background_learning.h"

namespace dravenholt {

void LearnBackgroundAvx2(const uint16_t* depth, const uint16_t* labels,
                             const uint16_t* clearLimits, BackgroundPixels state, uint32_t count,
                             int16_t revealAfter) {
  using Lanes = int16_t __attribute__((vector_size(32)));
  using UnsignedLanes = uint16_t __attribute__((vector_size(32)));
  BackgroundLearning<Lanes, UnsignedLanes>::Learn(depth, labels, clearLimits, state, 0, count,
                                                  revealAfter);
}

}  // namespace dravenholt
