#include "modules/dravenholt/background_model.h"

#include <bit>
#include <cstring>

#include "modules/dravenholt/analysis_parameters.h"

namespace dravenholt {

namespace {

// Eight pixels at a time, in 16-bit lanes; every depth is kept below
// kMaxBackgroundMm so that sums and differences stay within a lane.
using Lanes = int16_t __attribute__((vector_size(16)));
using UnsignedLanes = uint16_t __attribute__((vector_size(16)));
constexpr uint32_t kLaneCount = sizeof(Lanes) / sizeof(int16_t);
static_assert(kMaxBackgroundMm + ForegroundMargin(kMaxBackgroundMm) < 0x7FFF);

Lanes Load(const uint16_t* values) {
  Lanes lanes;
  std::memcpy(&lanes, values, sizeof(lanes));
  return lanes;
}

void Store(uint16_t* values, Lanes lanes) { std::memcpy(values, &lanes, sizeof(lanes)); }

Lanes Splat(int16_t value) { return Lanes{} + value; }

// ForegroundMargin in lanes: z^2 >> 17 as (z >> 7)^2 >> 3, which fits 16 bits.
Lanes MarginOf(Lanes depth) {
  const auto steps = std::bit_cast<UnsignedLanes>(Lanes(depth >> 7));
  const auto margin = std::bit_cast<Lanes>(UnsignedLanes((steps * steps) >> 3));
  return margin < kMinForegroundMarginMm ? Splat(kMinForegroundMarginMm) : margin;
}

void LearnLanes(const uint16_t* depthValues, const uint16_t* labelValues, uint16_t* background,
                uint16_t* limits, uint16_t* invalidFrames) {
  Lanes depth = Load(depthValues);  // above 32767 mm the lanes are negative
  depth = (depth < 0) | (depth > kMaxBackgroundMm) ? Splat(kMaxBackgroundMm) : depth;
  const Lanes current = Load(background);
  const Lanes limit = Load(limits);
  const Lanes invalid = Load(invalidFrames);
  const Lanes free = Load(labelValues) == 0;

  const Lanes revealed = (current == 0) | (depth > current + MarginOf(depth));
  const Lanes difference = depth - current;
  // Following rounds to the nearest millimetre (noise within it is no change);
  // absorbing rounds down, so that it moves at least 1 mm nearer and ends.
  const Lanes step =
      depth >= limit ? (difference + (1 << (kBackgroundFollowShift - 1))) >> kBackgroundFollowShift
                     : difference >> kBackgroundAbsorbShift;
  const Lanes learnt = revealed ? depth : current + step;
  const Lanes learntLimit = learnt - MarginOf(learnt);

  const Lanes validFree = free & (depth != 0);
  const Lanes nowOutOfRange = free & (depth == 0) & (invalid == kOutOfRangeAfterFrames - 1);
  const Lanes counted = invalid < kOutOfRangeAfterFrames ? invalid + 1 : invalid;
  Store(background, validFree ? learnt : (nowOutOfRange ? Splat(0) : current));
  Store(limits, validFree ? (learntLimit < 0 ? Splat(0) : learntLimit)
                          : (nowOutOfRange ? Splat(BackgroundModel::kOutOfRangeLimit) : limit));
  Store(invalidFrames, validFree ? Splat(0) : (free ? counted : invalid));
}

}  // namespace

void BackgroundModel::Reset(uint32_t pixelCount) {
  pixelCount_ = pixelCount;
  const size_t padded = (size_t{pixelCount} + kLaneCount - 1) / kLaneCount * kLaneCount;
  background_.assign(padded, 0);
  limits_.assign(padded, 0);
  invalidFrames_.assign(padded, 0);
}

void BackgroundModel::Learn(const uint16_t* depth, const uint16_t* labels) {
  const uint32_t whole = pixelCount_ / kLaneCount * kLaneCount;
  for (uint32_t i = 0; i < whole; i += kLaneCount) {
    LearnLanes(depth + i, labels + i, &background_[i], &limits_[i], &invalidFrames_[i]);
  }
  if (whole == pixelCount_) return;
  // The last pixels, from copies padded with pixels that learn nothing.
  uint16_t tailDepth[kLaneCount] = {};
  uint16_t tailLabels[kLaneCount] = {1, 1, 1, 1, 1, 1, 1, 1};
  std::memcpy(tailDepth, depth + whole, (pixelCount_ - whole) * sizeof(uint16_t));
  std::memcpy(tailLabels, labels + whole, (pixelCount_ - whole) * sizeof(uint16_t));
  LearnLanes(tailDepth, tailLabels, &background_[whole], &limits_[whole], &invalidFrames_[whole]);
}

}  // namespace dravenholt
