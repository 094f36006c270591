#include "modules/dravenholt/background_model.h"

#include <algorithm>
#include <cstring>

#include "modules/dravenholt/analysis_parameters.h"
#include "modules/dravenholt/background_learning.h"

namespace dravenholt {

namespace {

// Eight pixels at a time in SSE2; sixteen with AVX2 where the machine has it.
using Sse2Lanes = int16_t __attribute__((vector_size(16)));
using Sse2UnsignedLanes = uint16_t __attribute__((vector_size(16)));
using Learning = BackgroundLearning<Sse2Lanes, Sse2UnsignedLanes>;
constexpr uint32_t kLaneCount = Learning::kLaneCount;
constexpr uint32_t kAvx2LaneCount = 16;

// The foreground limit of a known background depth, as LearnLanes gives it
// before the floor's limit is taken into account.
uint16_t LimitOf(uint16_t background) {
  return static_cast<uint16_t>(background - std::min<uint32_t>(background, ForegroundMargin(background)));
}

}  // namespace

void BackgroundModel::Reset(uint32_t pixelCount) {
  pixelCount_ = pixelCount;
  seen_ = false;
  const size_t padded = (size_t{pixelCount} + kLaneCount - 1) / kLaneCount * kLaneCount;
  background_.assign(padded, 0);
  candidate_.assign(padded, 0);
  held_.assign(padded, 0);
  guessed_.assign(padded, 0);
  presence_.assign(padded, 0);
  limits_.assign(padded, 0);
}

void BackgroundModel::Learn(const uint16_t* depth, const uint16_t* labels,
                            const uint16_t* clearLimits) {
  // The first frame is taken as it is; later, unknown pixels wait like farther ones.
  const auto revealAfter = static_cast<int16_t>(seen_ ? kRevealFrames : 1);
  seen_ = true;
  const auto stateAt = [this](uint32_t i) {
    return BackgroundPixels{&background_[i], &candidate_[i], &held_[i],
                            &guessed_[i],    &presence_[i],  &limits_[i]};
  };
  const uint32_t whole = pixelCount_ / kLaneCount * kLaneCount;
  uint32_t done = 0;
#if defined(__x86_64__)
  static const bool kAvx2 = __builtin_cpu_supports("avx2");
  if (kAvx2) {
    done = whole / kAvx2LaneCount * kAvx2LaneCount;
    LearnBackgroundAvx2(depth, labels, clearLimits, stateAt(0), done, revealAfter);
  }
#endif
  Learning::Learn(depth, labels, clearLimits, stateAt(0), done, whole, revealAfter);
  if (whole == pixelCount_) return;
  // The last pixels, from copies padded with pixels that learn nothing.
  uint16_t tailDepth[kLaneCount] = {};
  uint16_t tailLabels[kLaneCount] = {1, 1, 1, 1, 1, 1, 1, 1};
  uint16_t tailClear[kLaneCount] = {};
  const size_t tail = (pixelCount_ - whole) * sizeof(uint16_t);
  std::memcpy(tailDepth, depth + whole, tail);
  std::memcpy(tailLabels, labels + whole, tail);
  std::memcpy(tailClear, clearLimits + whole, tail);
  Learning::Learn(tailDepth, tailLabels, tailClear, stateAt(whole), 0, kLaneCount, revealAfter);
}

void BackgroundModel::Absorb(const uint16_t* depth, const uint16_t* labels, uint16_t labelBits) {
  for (uint32_t i = 0; i < pixelCount_; ++i) {
    if (labels[i] == 0 || labels[i] > kMaxUsers || ((labelBits >> labels[i]) & 1) == 0 ||
        depth[i] == 0) {
      continue;
    }
    const auto taken = static_cast<uint16_t>(std::min<uint32_t>(depth[i], kMaxBackgroundMm));
    background_[i] = taken;
    candidate_[i] = 0;
    held_[i] = 0;
    guessed_[i] = 0;
    presence_[i] = 0;
    limits_[i] = LimitOf(taken);
  }
}

void BackgroundModel::Reopen(uint32_t from, uint32_t to, uint16_t depth, const uint16_t* seen) {
  const auto taken = static_cast<uint16_t>(std::min<uint32_t>(depth, kMaxBackgroundMm));
  for (uint32_t i = from; i < to; ++i) {
    background_[i] = taken;
    candidate_[i] = 0;
    held_[i] = 0;
    guessed_[i] = std::max<uint16_t>(seen[i - from], 1);
    presence_[i] = 0;
    // The next Learn recomputes the limit with the floor's; until then the
    // pixel is foreground wherever it is nearer than the guess.
    limits_[i] = taken == 0 ? uint16_t{0xFFFF} : LimitOf(taken);
  }
}

bool BackgroundModel::Revealed(uint32_t pixel, uint16_t depth) const {
  const uint16_t seen = guessed_[pixel];
  if (seen == 0 || depth == 0) return false;
  return static_cast<uint32_t>(depth > seen ? depth - seen : seen - depth) > ForegroundMargin(seen);
}

}  // namespace dravenholt
