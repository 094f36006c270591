#include "modules/dravenholt/background_model.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "modules/dravenholt/analysis_parameters.h"

namespace dravenholt {

namespace {

// Eight pixels at a time, in 16-bit lanes; every depth is kept below
// kMaxBackgroundMm so that sums and differences stay within a signed lane.
using Lanes = int16_t __attribute__((vector_size(16)));
using UnsignedLanes = uint16_t __attribute__((vector_size(16)));
constexpr uint32_t kLaneCount = sizeof(Lanes) / sizeof(int16_t);
static_assert(kMaxBackgroundMm + ForegroundMargin(kMaxBackgroundMm) < 0x7FFF);

template <typename V>
V Load(const uint16_t* values) {
  V lanes;
  std::memcpy(&lanes, values, sizeof(lanes));
  return lanes;
}

template <typename V>
void Store(uint16_t* values, V lanes) {
  std::memcpy(values, &lanes, sizeof(lanes));
}

Lanes Splat(int16_t value) { return Lanes{} + value; }

// A pixel's presence: the frames its background was seen since it was taken
// (up to kMaxSeen) above kSeenShift, the frames in a row without depth since
// (up to kMissingMask) below.
constexpr int16_t kSeenShift = 8;
constexpr int16_t kMissingMask = (1 << kSeenShift) - 1;
constexpr int16_t kMaxSeen = 0x7F;
static_assert(kGoneFrames <= kMissingMask && kGoneSeenFrames <= kMaxSeen);

// Per lane: `yes` where the mask is all ones, `no` where it is zero.
Lanes Select(Lanes mask, Lanes yes, Lanes no) { return (mask & yes) | (~mask & no); }

// ForegroundMargin in lanes: z^2 >> 17 as (z >> 7)^2 >> 3, which fits 16 bits.
Lanes MarginOf(Lanes depth) {
  const auto steps = std::bit_cast<UnsignedLanes>(Lanes(depth >> 7));
  const auto margin = std::bit_cast<Lanes>(UnsignedLanes((steps * steps) >> 3));
  return Select(margin < kMinForegroundMarginMm, Splat(kMinForegroundMarginMm), margin);
}

Lanes Within(Lanes a, Lanes b, Lanes margin) {
  const Lanes apart = a - b;
  return (apart <= margin) & (apart >= -margin);
}

// The foreground limit of a known background depth, as LearnLanes gives it
// before the floor's limit is taken into account.
uint16_t LimitOf(uint16_t background) {
  return static_cast<uint16_t>(background - std::min<uint32_t>(background, ForegroundMargin(background)));
}

struct PixelState {
  uint16_t* background;
  uint16_t* candidate;
  uint16_t* held;
  uint16_t* guessed;
  uint16_t* presence;
  uint16_t* limits;
};

// Inlined: a call per eight pixels costs more than their learning.
[[gnu::always_inline]] inline void LearnLanes(const uint16_t* depthValues,
                                              const uint16_t* labelValues,
                                              const uint16_t* clearValues, PixelState state,
                                              Lanes revealAfter) {
  // Above 32767 mm the signed lanes are negative.
  const auto rawDepth = Load<UnsignedLanes>(depthValues);
  const Lanes depth = Select(std::bit_cast<Lanes>(rawDepth > kMaxBackgroundMm),
                             Splat(kMaxBackgroundMm), std::bit_cast<Lanes>(rawDepth));
  const Lanes free = Load<Lanes>(labelValues) == 0;
  const Lanes learns = free & (depth != 0);
  // A surface seen for kGoneSeenFrames frames that then gives no depth for
  // kGoneFrames frames in a row and comes back farther has gone (a door
  // opened onto what lies beyond the sensor's range): nothing is known there
  // any more. (One seen only briefly, someone in the first frame, say, is
  // revealed like any other.)
  const Lanes presence = Load<Lanes>(state.presence);
  const Lanes missing = presence & kMissingMask;
  const Lanes confirmed = presence >> kSeenShift;
  const Lanes stored = Load<Lanes>(state.background);
  const Lanes gone = learns & (missing >= kGoneFrames) & (confirmed >= kGoneSeenFrames) &
                     (stored != 0) & (depth > stored + MarginOf(stored));
  const Lanes counted = missing + Select(missing < kMissingMask, Splat(1), Splat(0));
  const Lanes missingNext = Select(depth != 0, Splat(0), Select(free, counted, missing));
  const Lanes current = Select(gone, Splat(0), stored);
  const Lanes candidate = Load<Lanes>(state.candidate);
  const Lanes held = Load<Lanes>(state.held);
  const Lanes guessed = Load<Lanes>(state.guessed) != 0;
  const Lanes known = current != 0;

  const Lanes margin = MarginOf(current);
  const Lanes onBackground = known & Within(depth, current, margin);
  // Following rounds to the nearest millimetre: noise within it is no change.
  const Lanes followed =
      current + ((depth - current + (1 << (kBackgroundFollowShift - 1))) >> kBackgroundFollowShift);
  const Lanes sameCandidate = (candidate != 0) & Within(depth, candidate, MarginOf(depth));
  const Lanes heldNow = Select(sameCandidate, held + Select(held < 0x7FFF, Splat(1), Splat(0)),
                               Splat(1));
  const Lanes nextCandidate = Select(sameCandidate, candidate, depth);
  // A guessed surface gives way to a nearer one as soon as to a farther one.
  const Lanes nearer = known & (depth < current) & ~guessed;
  const Lanes taken = ~onBackground & ((nearer & (heldNow >= kAbsorbFrames)) |
                                       (~nearer & (heldNow >= revealAfter)));

  const Lanes learnt = Select(onBackground, followed, Select(taken, nextCandidate, current));
  const Lanes resets = onBackground | taken;
  const Lanes background = Select(learns, learnt, current);
  Store(state.background, background);
  Store(state.candidate, Select(learns, Select(resets, Splat(0), nextCandidate), candidate));
  Store(state.held, Select(learns, Select(resets, Splat(0), heldNow), held));
  Store(state.guessed, Select(learns & resets, Splat(0), Load<Lanes>(state.guessed)));
  const Lanes seenAgain = confirmed + Select(confirmed < kMaxSeen, Splat(1), Splat(0));
  const Lanes seenNext = Select(gone | (learns & taken), Splat(0),
                                Select(learns & onBackground, seenAgain, confirmed));
  Store(state.presence, (seenNext << kSeenShift) | missingNext);

  // Where the background is unknown the floor's limit decides.
  const Lanes nearerBy = background - MarginOf(background);
  const Lanes ownLimit = Select(nearerBy < 0, Splat(0), nearerBy);
  const auto clear = Load<Lanes>(clearValues);
  Store(state.limits, Select(background != 0, ownLimit, clear));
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
  const Lanes revealAfter = Splat(seen_ ? kRevealFrames : 1);
  seen_ = true;
  const auto stateAt = [this](uint32_t i) {
    return PixelState{&background_[i], &candidate_[i], &held_[i],
                      &guessed_[i],    &presence_[i],  &limits_[i]};
  };
  const uint32_t whole = pixelCount_ / kLaneCount * kLaneCount;
  for (uint32_t i = 0; i < whole; i += kLaneCount) {
    LearnLanes(depth + i, labels + i, clearLimits + i, stateAt(i), revealAfter);
  }
  if (whole == pixelCount_) return;
  // The last pixels, from copies padded with pixels that learn nothing.
  uint16_t tailDepth[kLaneCount] = {};
  uint16_t tailLabels[kLaneCount] = {1, 1, 1, 1, 1, 1, 1, 1};
  uint16_t tailClear[kLaneCount] = {};
  const size_t tail = (pixelCount_ - whole) * sizeof(uint16_t);
  std::memcpy(tailDepth, depth + whole, tail);
  std::memcpy(tailLabels, labels + whole, tail);
  std::memcpy(tailClear, clearLimits + whole, tail);
  LearnLanes(tailDepth, tailLabels, tailClear, stateAt(whole), revealAfter);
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
