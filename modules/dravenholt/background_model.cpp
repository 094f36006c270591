#include "modules/dravenholt/background_model.h"

#include "modules/dravenholt/analysis_parameters.h"

namespace dravenholt {

namespace {

// `whenTrue` or `whenFalse` without a branch, which lets the compiler run the
// loop below on several pixels at once.
constexpr uint32_t Pick(bool condition, uint32_t whenTrue, uint32_t whenFalse) {
  const uint32_t mask = 0u - static_cast<uint32_t>(condition);
  return (whenTrue & mask) | (whenFalse & ~mask);
}

}  // namespace

void BackgroundModel::Reset(uint32_t pixelCount) {
  background_.assign(pixelCount, 0);
  limits_.assign(pixelCount, 0);
  invalidFrames_.assign(pixelCount, 0);
}

void BackgroundModel::Learn(const uint16_t* __restrict depth, const uint16_t* __restrict labels) {
  constexpr uint32_t kOutOfRangeLimit = 0xFFFF;
  const uint32_t count = PixelCount();
  uint32_t* __restrict background = background_.data();
  uint16_t* __restrict limits = limits_.data();
  uint8_t* __restrict invalidFrames = invalidFrames_.data();
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t d = depth[i];
    const uint32_t current = background[i];
    const uint32_t limit = limits[i];
    const uint32_t invalid = invalidFrames[i];

    const bool revealed = (current == 0) | (d > (current >> kFractionBits) + ForegroundMargin(d));
    const auto difference = static_cast<int32_t>((d << kFractionBits) - current);
    const uint32_t step = Pick(d >= limit, static_cast<uint32_t>(difference >> kBackgroundFollowShift),
                               static_cast<uint32_t>(difference >> kBackgroundAbsorbShift));
    const uint32_t learnt = Pick(revealed, d << kFractionBits, current + step);
    const uint32_t learntMm = learnt >> kFractionBits;
    const uint32_t margin = ForegroundMargin(learntMm);
    const uint32_t learntLimit = Pick(learntMm > margin, learntMm - margin, 0);

    const bool free = labels[i] == 0;
    const bool validFree = free & (d != 0);
    const bool nowOutOfRange = free & (d == 0) & (invalid + 1 == kOutOfRangeAfterFrames);
    const uint32_t counted = invalid + static_cast<uint32_t>(invalid < kOutOfRangeAfterFrames);
    background[i] = Pick(validFree, learnt, Pick(nowOutOfRange, 0, current));
    limits[i] = static_cast<uint16_t>(
        Pick(validFree, learntLimit, Pick(nowOutOfRange, kOutOfRangeLimit, limit)));
    invalidFrames[i] = static_cast<uint8_t>(Pick(validFree, 0, Pick(free, counted, invalid)));
  }
}

}  // namespace dravenholt
