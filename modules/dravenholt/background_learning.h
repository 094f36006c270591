// The background's per-pixel learning (see BackgroundModel), written once over
// a vector of 16-bit lanes: background_model.cpp builds it for SSE2 and
// background_model_avx2.cpp for AVX2, where Learn chooses at run time.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "modules/dravenholt/analysis_parameters.h"

namespace dravenholt {

// One frame's pixels of BackgroundModel's state.
struct BackgroundPixels {
  uint16_t* background;
  uint16_t* candidate;
  uint16_t* held;
  uint16_t* guessed;
  uint16_t* presence;
  uint16_t* limits;
};

// Learns pixels [0, count) of one frame, count a multiple of 16, with AVX2:
// only on machines that have it.
void LearnBackgroundAvx2(const uint16_t* depth, const uint16_t* labels,
                             const uint16_t* clearLimits, BackgroundPixels state, uint32_t count,
                             int16_t revealAfter);

// Every depth is kept below kMaxBackgroundMm so that sums and differences stay
// within a signed lane.
static_assert(kMaxBackgroundMm + ForegroundMargin(kMaxBackgroundMm) < 0x7FFF);

// Lanes and UnsignedLanes: GCC vectors of int16_t and uint16_t of one size.
// Each file that builds it has its own copy (an unnamed namespace), so code
// built for AVX2 never reaches the other callers.
namespace {

template <typename Lanes, typename UnsignedLanes>
struct BackgroundLearning {
  static constexpr uint32_t kLaneCount = sizeof(Lanes) / sizeof(int16_t);

  template <typename V>
  static V Load(const uint16_t* values) {
    V lanes;
    std::memcpy(&lanes, values, sizeof(lanes));
    return lanes;
  }

  template <typename V>
  static void Store(uint16_t* values, V lanes) {
    std::memcpy(values, &lanes, sizeof(lanes));
  }

  static Lanes Splat(int16_t value) { return Lanes{} + value; }

  // A pixel's presence: the frames its background was seen since it was taken
  // (up to kMaxSeen) above kSeenShift, the frames in a row without depth since
  // (up to kMissingMask) below.
  static constexpr int16_t kSeenShift = 8;
  static constexpr int16_t kMissingMask = (1 << kSeenShift) - 1;
  static constexpr int16_t kMaxSeen = 0x7F;
  static_assert(kGoneFrames <= kMissingMask && kGoneSeenFrames <= kMaxSeen &&
                kSettledFrames <= kMaxSeen);

  // Per lane: `yes` where the mask is all ones, `no` where it is zero.
  static Lanes Select(Lanes mask, Lanes yes, Lanes no) { return (mask & yes) | (~mask & no); }

  // ForegroundMargin in lanes: z^2 >> 17 as (z >> 7)^2 >> 3, which fits 16 bits.
  static Lanes MarginOf(Lanes depth) {
    const auto steps = std::bit_cast<UnsignedLanes>(Lanes(depth >> 7));
    const auto margin = std::bit_cast<Lanes>(UnsignedLanes((steps * steps) >> 3));
    return Select(margin < kMinForegroundMarginMm, Splat(kMinForegroundMarginMm), margin);
  }

  static Lanes Within(Lanes a, Lanes b, Lanes margin) {
    const Lanes apart = a - b;
    return (apart <= margin) & (apart >= -margin);
  }

  // Inlined: a call per group of lanes costs more than their learning.
  [[gnu::always_inline]] static void LearnLanes(const uint16_t* depthValues,
                                                const uint16_t* labelValues,
                                                const uint16_t* clearValues,
                                                BackgroundPixels state, Lanes revealAfter) {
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
    // A guessed surface gives way to a nearer one as soon as to a farther one,
    // and so does one seen for fewer than kSettledFrames frames since it was
    // taken: a wrong far depth on a shiny surface that happened to hold.
    const Lanes nearer = known & (depth < current) & ~guessed & (confirmed >= kSettledFrames);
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

  // Pixels [from, to), whole groups of lanes.
  static void Learn(const uint16_t* depth, const uint16_t* labels, const uint16_t* clearLimits,
                    BackgroundPixels state, uint32_t from, uint32_t to, int16_t revealAfter) {
    const Lanes reveal = Splat(revealAfter);
    for (uint32_t i = from; i < to; i += kLaneCount) {
      LearnLanes(depth + i, labels + i, clearLimits + i,
                 {state.background + i, state.candidate + i, state.held + i, state.guessed + i,
                  state.presence + i, state.limits + i},
                 reveal);
    }
  }
};

}  // namespace

}  // namespace dravenholt
