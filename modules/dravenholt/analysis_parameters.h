// The numbers that tune the scene analysis: depth margins that grow with the
// sensor's noise, the smallest person, and how long labels are kept.
#pragma once

#include <array>
#include <cstdint>

namespace dravenholt {

// Labels 1..kMaxUsers mark users; 0 marks no user.
constexpr uint16_t kMaxUsers = 9;

// Depth noise of a triangulating sensor grows with the square of the distance
// (sigma about 1.5 mm at 1 m), so depth comparisons allow max(floor, z^2 / 2^n),
// z in mm, computed in 16-bit steps for the per-pixel loops:
// - foreground margin: z^2 / 2^17 (122 mm at 4 m, 275 mm at 6 m), at least 60 mm;
// - depth step within one surface: z^2 / 2^16 (244 mm at 4 m, 549 mm at 6 m),
//   at least 200 mm.
constexpr int16_t kMinForegroundMarginMm = 60;
constexpr uint16_t kMinDepthJumpMm = 200;

// How much nearer than the background a valid depth must be to be foreground:
// z^2 >> 17 computed as (z >> 7)^2 >> 3, which fits 16-bit arithmetic.
constexpr uint32_t ForegroundMargin(uint32_t depthMm) {
  const uint32_t steps = depthMm >> 7;
  const uint32_t scaled = (steps * steps) >> 3;
  return scaled > kMinForegroundMarginMm ? scaled : kMinForegroundMarginMm;
}

// The largest depth step between neighbouring pixels of one surface:
// z^2 >> 16 computed as (z >> 8)^2, which fits 16-bit arithmetic.
constexpr uint32_t kDepthJumpStepBits = 8;
constexpr uint32_t DepthJumpLimit(uint32_t depthMm) {
  const uint32_t steps = depthMm >> kDepthJumpStepBits;
  return steps * steps > kMinDepthJumpMm ? steps * steps : kMinDepthJumpMm;
}

// A tolerance looked up by depth in 16 mm steps (rounded down), for the
// per-pixel loops; values above 65535 are cut to it.
class ToleranceTable {
 public:
  explicit constexpr ToleranceTable(uint32_t (*tolerance)(uint32_t)) {
    for (uint32_t step = 0; step < values_.size(); ++step) {
      const uint32_t value = tolerance(step << kStepBits);
      values_[step] = static_cast<uint16_t>(value < 0xFFFF ? value : 0xFFFF);
    }
  }
  constexpr uint32_t operator()(uint16_t depthMm) const { return values_[depthMm >> kStepBits]; }

 private:
  static constexpr uint32_t kStepBits = 4;
  std::array<uint16_t, ((1u << 16) >> kStepBits)> values_{};
};

inline constexpr ToleranceTable kDepthJumpTable{DepthJumpLimit};

// Whether two valid neighbouring depths belong to one surface (symmetric).
// Written without a branch: which of two noisy depths is nearer is a coin toss.
constexpr bool DepthContinuous(uint16_t a, uint16_t b) {
  const uint16_t nearer = a < b ? a : b;
  const uint16_t farther = a < b ? b : a;
  return uint32_t{farther} - nearer <= kDepthJumpTable(nearer);
}

// A component is a person only when its real area is large enough. Its pixel
// area shrinks with 1/z^2 and grows with the square of the focal length:
// area * z^2 >= kMinPersonAreaMm2 * f^2. Smaller components down to
// kMinPieceAreaMm2 can only be pieces of users already seen.
constexpr double kMinPersonAreaMm2 = 0.05e6;  // 0.05 m^2, about a head and shoulders
constexpr double kMinPieceAreaMm2 = 0.01e6;   // a hand

// How far from a seed point its user is looked for (Segmenter::CandidateNear):
// far less than a person is wide, even at the far end of the range.
constexpr int32_t kSeedReachPixels = 3;

// Background learning per pixel where no user stands. Depth within the margin
// of the background is followed at 1/2^kBackgroundFollowShift of the difference
// per frame. Any other depth is a candidate surface: it replaces the background
// once it has held (within the margin of the candidate) for kRevealFrames frames
// when it is farther, kAbsorbFrames when nearer. Missing depth changes nothing.
constexpr uint32_t kBackgroundFollowShift = 4;
constexpr uint16_t kRevealFrames = 8;
constexpr uint16_t kAbsorbFrames = 40;
// A background surface seen for kGoneSeenFrames frames, then without depth for
// kGoneFrames frames in a row, that comes back farther has gone (BackgroundModel).
constexpr uint16_t kGoneFrames = 8;
constexpr uint16_t kGoneSeenFrames = 30;
// A background seen for fewer frames than this since it was taken gives way to
// a nearer surface after kRevealFrames, as to a farther one (BackgroundModel).
constexpr int16_t kSettledFrames = 8;
// Depths beyond this are taken as this far by the background.
constexpr int16_t kMaxBackgroundMm = 24000;

// The floor: fitted on a grid of about kFloorSamples points over at most
// kFloorMaxDepthMm, by kFloorIterations RANSAC tries (kFloorFirstIterations
// while none is known; as many again among the lowest 1 / kFloorLowSampleDivisor
// of the points when those find none), every kFloorRefitFrames
// frames; inliers lie within kFloorInlierMm + z^2 * kFloorInlierPerMm2 of the
// plane and make at least 1 / kFloorMinShareDivisor of the samples, with less
// than 1 / kFloorBelowDivisor as many points below it. Its normal
// is within acos(kFloorMinUpCosine) of the image's up, the sensor
// kFloorMinSensorHeightMm to kFloorMaxSensorHeightMm above it. Fits within acos(kFloorSameCosine) and
// kFloorSameHeightMm are the same floor, followed at 1 / kFloorFollowDivisor.
constexpr uint32_t kFloorSamples = 2400;
constexpr uint16_t kFloorMaxDepthMm = 8000;
constexpr uint32_t kFloorIterations = 64;
constexpr uint32_t kFloorFirstIterations = 256;  // while no floor is known
constexpr uint32_t kFloorLowSampleDivisor = 8;
constexpr uint32_t kFloorRefitFrames = 30;
constexpr float kFloorInlierMm = 25;
constexpr float kFloorInlierPerMm2 = 2.5e-6f;  // 62 mm more at 5 m
constexpr uint32_t kFloorMinInliers = 40;
constexpr uint32_t kFloorMinShareDivisor = 50;
constexpr uint32_t kFloorBelowDivisor = 8;
constexpr float kFloorMinUpCosine = 0.6f;
constexpr float kFloorMinSensorHeightMm = 200;
constexpr float kFloorMaxSensorHeightMm = 3500;
constexpr float kFloorSameCosine = 0.985f;
constexpr float kFloorSameHeightMm = 150;
constexpr float kFloorFollowDivisor = 8;
constexpr uint32_t kFloorMoveFits = 3;
// Points less than this above the floor are floor, never foreground.
constexpr float kMinClearanceMm = 100;

// A person's shape (ShapeProfile), heights above the floor in bands of
// kProfileBandMm: the top from a small child's to a tall adult's with a hand
// raised, at least kMinPersonExtentMm of body below it, shoulders (from
// kShouldersFromOfTop to kShouldersToOfTop of the top's height below it: body
// proportions hold for children too) of a person's width and a head (from one
// band below the top to kHeadToOfTop below it) no wider than kMaxHeadWidthMm
// and kMaxHeadToShoulders of them (kMaxTallHeadToShoulders for tops from
// kTallTopMm: an adult seen from the side). A still person found in the
// background is reopened within kReopenBesideMm beside its shoulders and
// kReopenDepthMm of their depth.
constexpr float kProfileBandMm = 50;
// Frames this tall and taller are profiled on every other row, which leaves
// several rows per band still.
constexpr uint32_t kHalfRowsFromHeight = 240;
constexpr uint32_t ProfileRowStep(uint32_t height) { return height >= kHalfRowsFromHeight ? 2 : 1; }
constexpr float kMinPersonTopMm = 850;
constexpr float kMaxPersonTopMm = 2500;
constexpr float kMinPersonExtentMm = 500;
constexpr float kShouldersFromOfTop = 0.17f;
constexpr float kShouldersToOfTop = 0.26f;
constexpr float kHeadToOfTop = 0.11f;
constexpr float kMinShoulderWidthMm = 220;
constexpr float kMaxShoulderWidthMm = 1100;
constexpr float kMaxHeadToShoulders = 0.75f;
constexpr float kTallTopMm = 1400;
constexpr float kMaxTallHeadToShoulders = 0.85f;
constexpr float kMaxHeadWidthMm = 320;
// A door leaf: its top at least kMinDoorTopMm above the floor (higher than
// the tallest head; only a raised hand reaches there on a person), and its
// bands from the bottom to the shoulders (at least kMinDoorBands of them) all
// about as wide, the narrow ones at least kMinDoorWidthRatio of the wide ones
// (a person's legs are much narrower than their trunk and arms).
constexpr float kMinDoorTopMm = 2000;
constexpr uint32_t kMinDoorBands = 10;
constexpr float kMinDoorWidthRatio = 0.75f;
// A child seen from the side (a top below kTallTopMm) has shoulders hardly
// wider than the head and narrower than kMinShoulderWidthMm, but a head at
// least kMinNeckedHeadMm wide, a neck narrower than kMaxNeckToHead of it
// under it and a body at least kMinBodyToHead of it wide below (a chair's
// back does not narrow so, a door leaf edge on is narrower).
constexpr float kMinNeckedHeadMm = 90;
constexpr float kMaxNeckToHead = 0.85f;
constexpr float kMinBodyToHead = 0.9f;
// A cluster is cut at a side when it reaches the image's left or right edge, or
// when 1 / kHiddenRowsDivisor of its runs end beside a depth kOccluderMarginMm
// nearer (someone in front of it), looked for past missing depths up to
// 1 / kShadowReachDivisor of the image's width away.
constexpr uint32_t kHiddenRowsDivisor = 4;
// A candidate at the image's side with all but 1 / kUnknownAtSideDivisor of
// it where the background is unknown, a top below kMinTopOverUnknownMm and at
// least 1 / kRunningOnRowsDivisor of its rows running on into the depth beside
// it (DepthContinuous) takes no new label (LabelTracker).
constexpr uint32_t kUnknownAtSideDivisor = 10;
constexpr uint32_t kRunningOnRowsDivisor = 10;
constexpr float kMinTopOverUnknownMm = 1500;
constexpr uint32_t kOccluderMarginMm = 300;
constexpr uint32_t kShadowReachDivisor = 8;
// A head stands free when at most 1 / kAttachedHeadDivisor of its row ends run
// on into the depth two pixels beyond them: within half the foreground margin,
// at least kMinAttachedMm.
constexpr uint32_t kAttachedHeadDivisor = 4;
constexpr uint32_t kMinAttachedMm = 40;

// Heads (HeadFinder): the highest top within kHeadApartMm sideways, at least
// kMinHeadWidthMm wide within kHeadDropMm below it, over a body reaching down
// to kMaxBodyBottomMm in those of its columns within kBodyBesideHeadMm of the
// top; two heads are apart when
// the tops between them dip kHeadDropMm below the lower one and their tops lie
// within kSideBySideDepthMm in depth. A candidate held
// by one user (or by none), at least kMinPairWidthMm wide, with two heads is
// two people, split at the dip.
constexpr float kHeadApartMm = 250;
constexpr float kHeadDropMm = 150;
constexpr float kMinHeadWidthMm = 110;
constexpr float kBodyBesideHeadMm = 120;
constexpr float kMaxBodyBottomMm = 700;
constexpr double kMinPairWidthMm = 450;
constexpr uint32_t kSideBySideDepthMm = 400;

// Track evidence: a track's person score rises by kPersonScoreGain in each
// frame its pixels look like a person and falls by one (by kPersonScoreGain
// while it stands still) in each other (in which
// its head is in view, once it has shown one or within kCloseUpMm: see
// LabelTracker), within
// 0..kMaxPersonScore; a new track starts at kNewTrackScore. A track that has
// not moved (kStillMoveMm sideways or in depth, area within 1/kStillAreaDivisor)
// for kGiveBackFrames frames and has a score of 0 is given back to the
// background (its pixels are absorbed at once).
constexpr uint32_t kPersonScoreGain = 3;
constexpr uint32_t kMaxPersonScore = 90;
constexpr uint32_t kNewTrackScore = 30;
constexpr float kStillMoveMm = 120;
constexpr uint32_t kStillAreaDivisor = 4;
constexpr uint32_t kGiveBackFrames = kAbsorbFrames;
constexpr uint32_t kCloseUpMm = 1200;
// People standing still from the start are looked for by shape among
// everything clear of the floor once, on the first frame below kStillScanEnd
// on which the floor is known (later, what moved has left marks in the
// first frame's background that look like people too).
constexpr uint32_t kStillScanEnd = 30;
constexpr float kReopenBesideMm = 200;
constexpr uint32_t kReopenDepthMm = 400;
// On frame kNearEdgeScanFrame the scan looks again, at the clusters with the
// far sides of edges cut out (NearEdgeCut), which parts a person from the
// wall a noise margin behind: an edge is looked for within kNearEdgeReach
// pixels per kNearEdgeReachWidth columns of the image.
// Only people still since the first frame are looked for then: their depths
// differ from the background by at most 1 / kStillSinceStartDivisor of the
// foreground margin on average.
constexpr uint32_t kNearEdgeScanFrame = 10;
constexpr uint32_t kStillSinceStartDivisor = 2;
constexpr uint32_t kNearEdgeReach = 2;
constexpr uint32_t kNearEdgeReachWidth = 320;

// A user unseen for this many frames in a row gives its label back; one hidden
// behind someone nearer, after kHiddenLostFrames.
constexpr uint32_t kLostFrames = 5;
// One unseen beside someone nearer (it went out of view behind them), or where
// a nearer user now stands, where its motion predicts, is hidden behind them:
// it keeps its label this long (3 s) to be found again.
constexpr uint32_t kHiddenLostFrames = 90;
// Only a user seen in this many frames is held where its motion predicts, not
// a piece of furniture that looked like a person in a frame or two.
constexpr uint32_t kHiddenMinSeenFrames = 15;
// At most this many components are considered per frame, largest first.
constexpr uint32_t kMaxCandidates = 32;
// Invalid runs of at most this many pixels inside one user's row join it.
constexpr uint32_t kMaxHoleRunPx = 6;
// Gaps of missing depth of at most this many pixels in a row or a column of
// one surface are bridged for segmentation (HoleFiller); up to
// kMaxUserBridgedPx inside a user of the previous frame.
constexpr uint32_t kMaxBridgedPx = 6;
constexpr uint32_t kMaxUserBridgedPx = 12;

}  // namespace dravenholt
