#include "modules/dravenholt/label_tracker.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "modules/dravenholt/pixel_lanes.h"

namespace dravenholt {

namespace {

using pixel_lanes::Any;
using pixel_lanes::kLaneCount;
using pixel_lanes::Lanes;
using pixel_lanes::Load;
using pixel_lanes::Mask;

// A user claims each candidate that holds enough of its previous pixels: at
// least kMinClaimPixels and 1 / kClaimShareDivisor of its previous area.
constexpr uint32_t kMinClaimPixels = 16;
constexpr uint32_t kClaimShareDivisor = 20;
// How far a lost user may have moved and still be recognised: beyond its last
// box, this much sideways and a quarter of that up or down, in the room; and
// this much in depth.
constexpr double kReacquireReachMm = 800;
constexpr uint32_t kReacquireDepthMm = 600;
// Pieces of one user lie within this much depth and this far apart vertically.
constexpr uint32_t kPieceDepthMm = 300;
constexpr double kMaxPersonWidthMm = 800;
constexpr double kPieceGapMm = 300;
// A split weighs a claimant half-width sideways like 300 mm of depth; a seed
// point's user is taken as this wide.
constexpr float kPerSplitDepthMm = 1.0f / 300;
constexpr double kPersonHalfWidthMm = 250;
// Someone new beside a user: this much real area beyond the user's last columns
// widened by this reach.
constexpr double kMinNewcomerAreaMm2 = 0.1e6;
constexpr double kNewcomerReachMm = 150;

// A thing a person has let go of is at most this much of their height.
constexpr float kThingOfPersonTop = 0.65f;
// Motion follows each frame's step at this weight, and is taken as no faster
// than this (a brisk walk is 50 mm a frame).
constexpr float kMotionSmoothing = 0.3f;
constexpr float kMaxStepMm = 100;

constexpr uint16_t Bit(uint32_t label) { return static_cast<uint16_t>(1u << label); }

uint32_t DepthsApart(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

// Of eight pixels, those whose previous depth is valid and on the same surface
// as their depth: DepthContinuous lane by lane, its table's limit computed
// (exact: the limit only changes every 256 mm).
Mask ContinuousLanes(Lanes depth, Lanes previous) {
  const Lanes nearer = depth < previous ? depth : previous;
  const Lanes farther = depth < previous ? previous : depth;
  const Lanes steps = nearer >> kDepthJumpStepBits;
  const Lanes limit = steps * steps > kMinDepthJumpMm ? steps * steps : Lanes{} + kMinDepthJumpMm;
  return (previous != 0) & (farther - nearer <= limit);
}

uint32_t LaneCount(Mask mask) {
  uint64_t halves[2];
  std::memcpy(halves, &mask, sizeof(halves));
  constexpr int kLaneBits = 16;
  return static_cast<uint32_t>(std::popcount(halves[0]) + std::popcount(halves[1])) / kLaneBits;
}

// How many of the values from min to max (inclusive) two ranges share.
uint32_t Shared(uint32_t minA, uint32_t maxA, uint32_t minB, uint32_t maxB) {
  const uint32_t first = std::max(minA, minB);
  const uint32_t last = std::min(maxA, maxB);
  return first <= last ? last - first + 1 : 0;
}

// Whether two boxes look like pieces of one person: at about one depth, and
// together no wider than a person there. People side by side are wider, one
// behind the other are deeper.
template <typename A, typename B>
bool PiecesOfOne(const A& a, uint32_t depthA, const B& b, uint32_t depthB, double focalLength) {
  const uint32_t columns = std::max(a.maxX, b.maxX) - std::min(a.minX, b.minX) + 1;
  return DepthsApart(depthA, depthB) <= kPieceDepthMm &&
         columns * std::max(depthA, depthB) <= kMaxPersonWidthMm * focalLength;
}

// Whether two boxes of one frame look like pieces of one person seen apart
// (legs and body behind a table, say): pieces of one, one above the other,
// sharing at least half of the narrower one's columns and at most half of the
// shorter one's rows.
bool StackedPieces(const Candidate& a, const Candidate& b, double focalLength) {
  const uint32_t narrower = std::min(a.maxX - a.minX, b.maxX - b.minX) + 1;
  const uint32_t shorter = std::min(a.maxY - a.minY, b.maxY - b.minY) + 1;
  return PiecesOfOne(a, a.MeanDepth(), b, b.MeanDepth(), focalLength) &&
         Shared(a.minX, a.maxX, b.minX, b.maxX) * 2 >= narrower &&
         Shared(a.minY, a.maxY, b.minY, b.maxY) * 2 <= shorter;
}

}  // namespace

void LabelTracker::Reset(uint32_t width, uint32_t height, double focalLength) {
  width_ = width;
  height_ = height;
  focalLength_ = focalLength;
  givenBack_ = 0;
  heads_.Reset(width);
  const size_t pixels = size_t{width} * height;
  for (auto& map : labels_) map.assign(pixels, 0);
  previousDepth_.assign(pixels, 0);
  current_ = 0;
  hasPrevious_ = false;
  users_ = {};
}

void LabelTracker::Seed(std::span<const SeedPoint> points) {
  seedCount_ = static_cast<uint32_t>(std::min<size_t>(points.size(), kMaxUsers));
  std::copy_n(points.begin(), seedCount_, seeds_.begin());
  seedPending_ = true;
}

const uint16_t* LabelTracker::Track(const uint16_t* depth, const Segmenter& segmentation,
                                    const SceneGeometry& geometry) {
  const bool seeded = seedPending_;
  seedPending_ = false;
  geometry_ = geometry;
  givenBack_ = 0;
  assignments_ = {};
  if (seeded) {
    users_ = {};
    ClaimBySeeds(segmentation);
  } else {
    CountOverlaps(depth, segmentation);
    ClaimByOverlap(depth, segmentation);
    FindNewcomers(depth, segmentation);
  }
  AssignUnclaimed(depth, segmentation, seeded);
  JoinPieces(segmentation);
  if (!seeded) SplitByHeads(depth, segmentation);
  AssignNewcomers(segmentation);

  std::vector<uint16_t>& out = labels_[current_ ^ 1];
  std::fill(out.begin(), out.end(), 0);
  for (const Run& run : segmentation.Runs()) {
    if (run.candidate == 0) continue;
    const Assignment& assignment = assignments_[run.candidate - 1];
    uint16_t* row = out.data() + size_t{run.y} * width_;
    if (assignment.newcomer != 0) {
      for (uint32_t x = run.x0; x < run.x1; ++x) {
        row[x] = x >= assignment.keepFrom && x <= assignment.keepTo ? assignment.label
                                                                    : assignment.newcomer;
      }
    } else if (assignment.label != 0) {
      std::fill(row + run.x0, row + run.x1, assignment.label);
    }
  }
  const auto candidates = segmentation.Candidates();
  for (uint32_t c = 0; c < candidates.size(); ++c) {
    if (assignments_[c].label == 0 && assignments_[c].claimants != 0) {
      Split(c, depth, segmentation, seeded);
    }
  }
  current_ ^= 1;
  FinishFrame(depth, segmentation, seeded);
  return Labels();
}

void LabelTracker::EraseGivenBack() {
  if (givenBack_ == 0) return;
  for (uint16_t& label : labels_[current_]) {
    if (label != 0 && (givenBack_ & Bit(label)) != 0) label = 0;
  }
  givenBack_ = 0;
}

void LabelTracker::CountOverlaps(const uint16_t* depth, const Segmenter& segmentation) {
  std::fill_n(overlaps_.begin(), segmentation.Candidates().size(), OverlapRow{});
  if (!hasPrevious_) return;
  // Every other row is enough for shares of whole users; each counts twice.
  const uint16_t* previous = labels_[current_].data();
  for (const Run& run : segmentation.Runs()) {
    if (run.candidate == 0 || (run.y & 1) != 0) continue;
    OverlapRow& overlaps = overlaps_[run.candidate - 1];
    const size_t row = size_t{run.y} * width_;
    // Counted in a register over each stretch of one previous label (label 0
    // counts nothing).
    uint16_t open = 0;
    uint32_t count = 0;
    const size_t end = row + run.x1;
    for (size_t i = row + run.x0; i < end; ++i) {
      // Eight pixels at once within a stretch of the open label.
      if (i + kLaneCount <= end && !Any(Load(previous + i) != open)) {
        if (open != 0) {
          count += 2 * LaneCount(ContinuousLanes(Load(depth + i), Load(previousDepth_.data() + i)));
        }
        i += kLaneCount - 1;
        continue;
      }
      const uint16_t label = previous[i];
      if (label != open) {
        overlaps[open] += count;
        open = label;
        count = 0;
      }
      count += (label != 0 && previousDepth_[i] != 0 &&
                DepthContinuous(depth[i], previousDepth_[i])) ? 2 : 0;
    }
    overlaps[open] += count;
  }
}

void LabelTracker::ClaimByOverlap(const uint16_t* depth, const Segmenter& segmentation) {
  const auto candidates = segmentation.Candidates();
  for (uint32_t label = 1; label <= kMaxUsers; ++label) {
    const UserTrack& user = users_[label];
    if (!user.active || user.missedFrames != 0) continue;
    const uint32_t enough = std::max(kMinClaimPixels, user.area / kClaimShareDivisor);
    uint32_t best = 0;
    for (uint32_t c = 1; c < candidates.size(); ++c) {
      if (overlaps_[c][label] > overlaps_[best][label]) best = c;
    }
    best = PersonPart(label, best, enough, depth, segmentation);
    // Beside the candidate holding most of it, a user holds its pieces, but not
    // another person beside it (two people seen as one before, now apart).
    for (uint32_t c = 0; c < candidates.size(); ++c) {
      if (overlaps_[c][label] < enough) continue;
      const Candidate& most = candidates[best];
      const Candidate& other = candidates[c];
      if (c != best && other.person && Shared(most.minX, most.maxX, other.minX, other.maxX) == 0 &&
          !PiecesOfOne(most, most.MeanDepth(), other, other.MeanDepth(), focalLength_)) {
        continue;
      }
      assignments_[c].claimants |= Bit(label);
    }
  }
  for (uint32_t c = 0; c < candidates.size(); ++c) {
    uint16_t& claimants = assignments_[c].claimants;
    if ((claimants & (claimants - 1)) != 0) claimants = WholeUsers(claimants);
    // A single claimant labels the whole candidate; more split it.
    if (claimants != 0 && (claimants & (claimants - 1)) == 0) {
      assignments_[c].label = static_cast<uint16_t>(std::countr_zero(claimants));
    }
  }
}

// Of the candidates holding enough (`enough` pixels) of a user, the one that
// is the person: the one holding most of it, unless that is a thing well
// below a candidate beside it that looks like a person (a chair pushed and
// let go keeps more of the user's pixels on one surface than the person
// walking away).
uint32_t LabelTracker::PersonPart(uint32_t label, uint32_t most, uint32_t enough,
                                  const uint16_t* depth, const Segmenter& segmentation) const {
  if (!geometry_.floor->Known()) return most;
  ShapeProfile profile;
  float mostTop = -1;  // not yet profiled
  uint32_t person = most;
  for (uint32_t c = 0; c < segmentation.Candidates().size(); ++c) {
    if (c == most || overlaps_[c][label] < enough) continue;
    if (mostTop < 0) {
      ProfileCandidate(most, depth, segmentation, *geometry_.camera, *geometry_.floor, &profile);
      if (profile.PersonLike()) return most;
      mostTop = profile.TopMm();
    }
    if (person != most && overlaps_[c][label] <= overlaps_[person][label]) continue;
    ProfileCandidate(c, depth, segmentation, *geometry_.camera, *geometry_.floor, &profile);
    if (profile.PersonLike() && mostTop < profile.TopMm() * kThingOfPersonTop) person = c;
  }
  return person;
}

// Of users that meet in one candidate, those whose last boxes look like pieces
// of a larger one's are that user (seen in pieces before), not people of their own.
uint16_t LabelTracker::WholeUsers(uint16_t claimants) const {
  uint16_t whole = 0;
  while (claimants != 0) {
    uint16_t largest = 0;
    for (uint16_t label = 1; label <= kMaxUsers; ++label) {
      if ((claimants & Bit(label)) != 0 &&
          (largest == 0 || users_[label].area > users_[largest].area)) {
        largest = label;
      }
    }
    claimants &= static_cast<uint16_t>(~Bit(largest));
    const UserTrack& user = users_[largest];
    bool piece = false;
    for (uint16_t label = 1; label <= kMaxUsers; ++label) {
      const UserTrack& other = users_[label];
      piece = piece || ((whole & Bit(label)) != 0 &&
                        PiecesOfOne(user, user.meanDepth, other, other.meanDepth, focalLength_));
    }
    if (!piece) whole |= Bit(largest);
  }
  return whole;
}

void LabelTracker::ClaimBySeeds(const Segmenter& segmentation) {
  for (uint32_t i = 0; i < seedCount_; ++i) {
    const SeedPoint point = seeds_[i];
    const uint8_t candidate = segmentation.CandidateNear(point.x, point.y);
    const auto samePoint = [point](const SeedPoint& other) {
      return other.x == point.x && other.y == point.y;
    };
    // A point repeated names one user: the first label wins.
    if (candidate == 0 || std::any_of(seeds_.begin(), seeds_.begin() + i, samePoint)) continue;
    assignments_[candidate - 1].claimants |= Bit(i + 1);
  }
  for (uint32_t c = 0; c < segmentation.Candidates().size(); ++c) {
    const uint16_t claimants = assignments_[c].claimants;
    if (claimants != 0 && (claimants & (claimants - 1)) == 0) {
      assignments_[c].label = static_cast<uint16_t>(std::countr_zero(claimants));
    }
  }
}

void LabelTracker::AssignUnclaimed(const uint16_t* depth, const Segmenter& segmentation,
                                   bool seeded) {
  const auto candidates = segmentation.Candidates();
  uint16_t used = 0;
  for (uint32_t c = 0; c < candidates.size(); ++c) used |= assignments_[c].claimants;
  // Candidates come largest first, so the largest take the free labels first.
  for (uint32_t c = 0; c < candidates.size(); ++c) {
    Assignment& assignment = assignments_[c];
    if (assignment.claimants != 0) continue;
    if (!seeded) {
      uint16_t piece = 0;
      // Only pieces too small to be a person join a user they overlap.
      for (uint16_t label = 1; label <= kMaxUsers && !candidates[c].person; ++label) {
        if ((used & Bit(label)) != 0 && overlaps_[c][label] * 2 >= candidates[c].area &&
            (piece == 0 || overlaps_[c][label] > overlaps_[c][piece])) {
          piece = label;
        }
      }
      if (piece == 0 && !candidates[c].person) piece = UserAround(candidates[c]);
      if (piece == 0 && candidates[c].person) piece = LostUserNear(candidates[c], used);
      if (piece != 0) {
        assignment.label = piece;
        used |= Bit(piece);
        continue;
      }
    }
    // A seeded frame starts tracking afresh: everyone the size of a person is
    // someone then, as they were before it.
    if (!candidates[c].person ||
        (!seeded && (!CandidateLooksLikePerson(c, depth, segmentation, *geometry_.camera,
                                               *geometry_.floor) ||
                     MostlyRevealed(c, depth, segmentation) ||
                     UnknownAtSide(c, depth, segmentation) ||
                     TopRunsOn(c, depth, segmentation)))) {
      continue;
    }
    for (uint16_t label = 1; label <= kMaxUsers; ++label) {
      if ((used & Bit(label)) == 0 && !users_[label].active) {
        assignment.label = label;
        used |= Bit(label);
        break;
      }
    }
  }
}

bool LabelTracker::MostlyRevealed(uint32_t candidate, const uint16_t* depth,
                                  const Segmenter& segmentation) const {
  uint32_t revealed = 0;
  const Candidate& box = segmentation.Candidates()[candidate];
  for (const Run& run : segmentation.RowRuns(box.minY, box.maxY)) {
    if (run.candidate != candidate + 1) continue;
    const size_t row = size_t{run.y} * width_;
    for (size_t i = row + run.x0; i < row + run.x1; ++i) {
      revealed += geometry_.background->Revealed(static_cast<uint32_t>(i), depth[i]);
    }
  }
  return revealed * 2 > segmentation.Candidates()[candidate].area;
}

// A surface that appears at the image's side where nothing was ever learnt
// (what stood there in the first frame gave no depth) is cut like someone
// walking in: it waits to be learnt when it is lower than an adult's head and
// runs on into the depth beside it in many rows. Someone walking in there
// (over a far wall out of range, say) stands in front of what is beside them,
// or shows a head that high, or is soon over learnt background.
bool LabelTracker::UnknownAtSide(uint32_t candidate, const uint16_t* depth,
                                 const Segmenter& segmentation) const {
  const Candidate& box = segmentation.Candidates()[candidate];
  const bool atLeft = box.minX == 0;
  if (!atLeft && box.maxX + 1 != width_) return false;
  uint32_t unknown = 0;
  uint32_t rows = 0;
  uint32_t runningOn = 0;
  for (const Run& run : segmentation.RowRuns(box.minY, box.maxY)) {
    if (run.candidate != candidate + 1) continue;
    const size_t row = size_t{run.y} * width_;
    for (size_t i = row + run.x0; i < row + run.x1; ++i) {
      unknown += geometry_.background->BackgroundAt(static_cast<uint32_t>(i)) == 0;
    }
    ++rows;
    // The run's end away from the image's side and the pixel beyond it.
    if (atLeft ? run.x1 == width_ : run.x0 == 0) continue;
    const size_t end = atLeft ? row + run.x1 - 1 : row + run.x0;
    const size_t beyond = atLeft ? end + 1 : end - 1;
    runningOn += depth[end] != 0 && depth[beyond] != 0 && DepthContinuous(depth[end], depth[beyond]);
  }
  if (unknown * kUnknownAtSideDivisor < box.area * (kUnknownAtSideDivisor - 1) ||
      runningOn * kRunningOnRowsDivisor < rows) {
    return false;
  }
  ShapeProfile profile;
  ProfileCandidate(candidate, depth, segmentation, *geometry_.camera, *geometry_.floor, &profile);
  return profile.TopMm() < kMinTopOverUnknownMm;
}

// A candidate whose top row runs on into the surface above it is the lower
// part of something taller whose top is learnt already (a door that closed),
// with no head standing free.
bool LabelTracker::TopRunsOn(uint32_t candidate, const uint16_t* depth,
                             const Segmenter& segmentation) const {
  const Candidate& box = segmentation.Candidates()[candidate];
  if (box.minY == 0) return false;
  uint32_t top = 0;
  uint32_t runningOn = 0;
  for (const Run& run : segmentation.RowRuns(box.minY)) {
    if (run.candidate != candidate + 1) continue;
    const size_t row = size_t{run.y} * width_;
    for (size_t i = row + run.x0; i < row + run.x1; ++i) {
      ++top;
      // Within the foreground margin: one surface. The looser step of
      // DepthContinuous joins a far head to the wall just behind it.
      const uint16_t above = depth[i - width_];
      runningOn += depth[i] != 0 && above != 0 &&
                   static_cast<uint32_t>(std::abs(depth[i] - above)) <= ForegroundMargin(depth[i]);
    }
  }
  return runningOn * 2 > top;
}

uint16_t LabelTracker::LostUserNear(const Candidate& candidate, uint16_t used) const {
  const auto centreX = static_cast<int64_t>(candidate.xSum / candidate.area);
  const auto centreY = static_cast<int64_t>(candidate.ySum / candidate.area);
  const auto depth = static_cast<int64_t>(candidate.MeanDepth());
  uint16_t nearest = 0;
  int64_t nearestDistance = 0;
  for (uint16_t label = 1; label <= kMaxUsers; ++label) {
    const UserTrack& user = users_[label];
    if (!user.active) continue;
    // A user in view but partly hidden may come out beside the one hiding it
    // as a candidate of its own, within its whole body's width.
    const bool inView = (used & Bit(label)) != 0;
    if (inView && (!user.partlyHidden || user.seenFrames < kHiddenMinSeenFrames)) continue;
    // Kept beyond kLostFrames only to come out from behind someone.
    if (!inView && user.missedFrames >= kLostFrames &&
        !BesideSomeoneNearer(candidate.minX, candidate.maxX, candidate.MeanDepth())) {
      continue;
    }
    // Where its motion has taken it since it was last seen.
    const auto predictedX = static_cast<int64_t>(std::lround(PredictedCentreX(user)));
    const auto halfWidth = static_cast<int64_t>(user.halfWidth);
    const auto slackX =
        inView ? 0 : static_cast<int64_t>(focalLength_ * kReacquireReachMm / user.meanDepth);
    const int64_t slackY = slackX / 4;
    if (centreX < predictedX - halfWidth - slackX || centreX > predictedX + halfWidth + slackX ||
        centreY < user.bodyTop - slackY || centreY > user.bodyBottom + slackY ||
        std::abs(static_cast<float>(depth) - PredictedDepth(user)) > kReacquireDepthMm) {
      continue;
    }
    const int64_t distance = std::llabs(centreX - predictedX) + std::llabs(centreY - user.centreY);
    if (nearest == 0 || distance < nearestDistance) {
      nearest = label;
      nearestDistance = distance;
    }
  }
  return nearest;
}

// The missing user predicted nearest to the columns minX..maxX, where someone
// new came out beside a user in view: most often the one hidden behind them.
uint16_t LabelTracker::LostUserAt(uint32_t minX, uint32_t maxX, uint16_t used,
                                  uint16_t claimant) const {
  const float centre = 0.5f * static_cast<float>(minX + maxX);
  uint16_t nearest = 0;
  float nearestDistance = 0;
  for (uint16_t label = 1; label <= kMaxUsers; ++label) {
    const UserTrack& user = users_[label];
    // As in LostUserNear, a user partly hidden may be in view elsewhere.
    const bool inView = user.missedFrames == 0 || (used & Bit(label)) != 0;
    if (!user.active || label == claimant ||
        (inView && (!user.partlyHidden || user.seenFrames < kHiddenMinSeenFrames))) {
      continue;
    }
    const float predicted = PredictedCentreX(user);
    const auto slack =
        inView ? 0.0f : static_cast<float>(focalLength_ * kReacquireReachMm / user.meanDepth);
    if (static_cast<float>(maxX) < predicted - user.halfWidth - slack ||
        static_cast<float>(minX) > predicted + user.halfWidth + slack) {
      continue;
    }
    const float distance = std::abs(centre - predicted);
    if (nearest == 0 || distance < nearestDistance) {
      nearest = label;
      nearestDistance = distance;
    }
  }
  return nearest;
}

// The user seen in the frame before whose whole body, where its motion
// predicts it now, holds all of a piece at its depth: a piece of it whose
// pixels were not on it before (speckled depth of dark clothes).
uint16_t LabelTracker::UserAround(const Candidate& piece) const {
  for (uint16_t label = 1; label <= kMaxUsers; ++label) {
    const UserTrack& user = users_[label];
    if (!user.active || user.missedFrames != 0 || user.seenFrames < kHiddenMinSeenFrames ||
        DepthsApart(piece.MeanDepth(), user.meanDepth) > kPieceDepthMm) {
      continue;
    }
    const float centre = PredictedCentreX(user);
    if (static_cast<float>(piece.minX) >= centre - user.halfWidth &&
        static_cast<float>(piece.maxX) <= centre + user.halfWidth &&
        piece.minY >= user.bodyTop && piece.maxY <= user.bodyBottom) {
      return label;
    }
  }
  return 0;
}

float LabelTracker::PredictedCentreX(const UserTrack& user) const {
  return user.bodyX + user.velocityX * static_cast<float>(user.missedFrames + 1);
}

float LabelTracker::PredictedDepth(const UserTrack& user) const {
  return static_cast<float>(user.meanDepth) +
         user.velocityDepth * static_cast<float>(user.missedFrames + 1);
}

// Whether a missing user's predicted columns meet those of a user in view
// nearer to the sensor than it (by more than the pieces of one lie apart, as in
// FollowMotion).
bool LabelTracker::HiddenBehindOther(uint16_t label) const {
  const UserTrack& user = users_[label];
  const float centre = user.bodyX + user.velocityX * static_cast<float>(user.missedFrames);
  const float depth = static_cast<float>(user.meanDepth) +
                      user.velocityDepth * static_cast<float>(user.missedFrames);
  for (uint16_t other = 1; other <= kMaxUsers; ++other) {
    const UserTrack& front = users_[other];
    if (other == label || !front.active || front.missedFrames != 0 ||
        static_cast<float>(front.meanDepth + kPieceDepthMm) > depth) {
      continue;
    }
    if (static_cast<float>(front.maxX) >= centre - user.halfWidth &&
        static_cast<float>(front.minX) <= centre + user.halfWidth) {
      return true;
    }
  }
  return false;
}

// Follows a user's motion from how it was before this frame. An edge that a
// nearer user's box meets is that user's edge, not its own: the body's centre
// is then half its width from its other edge, and with both edges met it is
// where the motion predicts. Depth follows only while it is wholly in view
// and its area steady (changing by less than a quarter).
void LabelTracker::FollowMotion(uint16_t label, const UserTrack& before) {
  UserTrack& user = users_[label];
  bool leftMet = false;
  bool rightMet = false;
  for (uint16_t other = 1; other <= kMaxUsers; ++other) {
    const UserTrack& front = users_[other];
    if (other == label || !front.active || front.missedFrames != 0 ||
        front.meanDepth + kPieceDepthMm > user.meanDepth || front.maxX + 2 < user.minX ||
        front.minX > user.maxX + 2) {
      continue;
    }
    leftMet = leftMet || front.minX < user.minX || front.maxX <= user.maxX;
    rightMet = rightMet || front.maxX > user.maxX || front.minX >= user.minX;
  }
  user.partlyHidden = leftMet || rightMet;
  const float width = static_cast<float>(user.maxX - user.minX + 1);
  const auto frames = static_cast<float>(before.missedFrames + 1);
  const float predicted = before.bodyX + before.velocityX * frames;
  if (!user.partlyHidden) {
    user.bodyX = static_cast<float>(user.centreX);
    user.halfWidth = width / 2;
  } else if (!rightMet) {
    user.bodyX = static_cast<float>(user.maxX) + 0.5f - before.halfWidth;
  } else if (!leftMet) {
    user.bodyX = static_cast<float>(user.minX) - 0.5f + before.halfWidth;
  } else {
    user.bodyX = predicted;
  }
  if (user.partlyHidden) {
    user.halfWidth = std::max(before.halfWidth, width / 2);
    user.bodyTop = std::min(before.bodyTop, user.minY);
    user.bodyBottom = std::max(before.bodyBottom, user.maxY);
  } else {
    user.bodyTop = user.minY;
    user.bodyBottom = user.maxY;
  }
  const bool steady = user.area * 4 >= before.area * 3 && user.area * 3 <= before.area * 4;
  const auto maxColumnStep =
      static_cast<float>(focalLength_ * kMaxStepMm / std::max<uint32_t>(user.meanDepth, 1));
  if ((user.partlyHidden && !(leftMet && rightMet)) || (!user.partlyHidden && steady)) {
    const float stepX =
        std::clamp((user.bodyX - before.bodyX) / frames, -maxColumnStep, maxColumnStep);
    user.velocityX += kMotionSmoothing * (stepX - user.velocityX);
  }
  if (!user.partlyHidden && steady) {
    const float stepDepth = std::clamp(
        (static_cast<float>(user.meanDepth) - static_cast<float>(before.meanDepth)) / frames,
        -kMaxStepMm, kMaxStepMm);
    user.velocityDepth += kMotionSmoothing * (stepDepth - user.velocityDepth);
  }
}

// A candidate held by one user but reaching beyond that user's last columns
// (widened by how far a user moves in a frame) by a person's worth of pixels
// holds someone new there.
void LabelTracker::FindNewcomers(const uint16_t* depth, const Segmenter& segmentation) {
  const auto candidates = segmentation.Candidates();
  const double minNewcomer = kMinNewcomerAreaMm2 * focalLength_ * focalLength_;
  for (uint32_t c = 0; c < candidates.size(); ++c) {
    Assignment& assignment = assignments_[c];
    if (assignment.label == 0) continue;
    const UserTrack& user = users_[assignment.label];
    const auto reach = static_cast<uint32_t>(focalLength_ * kNewcomerReachMm / user.meanDepth);
    const uint32_t keepFrom = user.minX > reach ? user.minX - reach : 0;
    const uint32_t keepTo = user.maxX + reach;
    const Candidate& candidate = candidates[c];
    if (candidate.minX >= keepFrom && candidate.maxX <= keepTo) continue;
    uint32_t outside = 0;
    for (const Run& run : segmentation.RowRuns(candidate.minY, candidate.maxY)) {
      if (run.candidate != c + 1) continue;
      const uint32_t insideFrom = std::max(run.x0, keepFrom);
      const uint32_t insideTo = std::min(run.x1, keepTo + 1);
      outside += run.x1 - run.x0 - (insideFrom < insideTo ? insideTo - insideFrom : 0);
    }
    const double meanDepth = candidate.MeanDepth();
    if (outside * meanDepth * meanDepth < minNewcomer) continue;
    // Where heads can be counted, someone new brings a head of their own (an
    // arm raised sideways does not).
    if (geometry_.floor->Known() &&
        heads_.Find(c, depth, segmentation, *geometry_.camera, *geometry_.floor) < 2) {
      continue;
    }
    assignment.newcomer = kNewcomerPending;
    assignment.keepFrom = keepFrom;
    assignment.keepTo = keepTo;
  }
}

// A candidate that one user holds whole (or a new one) but that shows two
// heads side by side is two people: the columns up to the dip between the
// heads nearest to the user's centre stay the user's, the others take a
// newcomer's label.
void LabelTracker::SplitByHeads(const uint16_t* depth, const Segmenter& segmentation) {
  if (!geometry_.floor->Known()) return;
  const auto candidates = segmentation.Candidates();
  for (uint32_t c = 0; c < candidates.size(); ++c) {
    Assignment& assignment = assignments_[c];
    const Candidate& candidate = candidates[c];
    const double widthMm = static_cast<double>(candidate.maxX - candidate.minX + 1) *
                           candidate.MeanDepth() / focalLength_;
    if (assignment.label == 0 || assignment.newcomer != 0 || widthMm < kMinPairWidthMm) continue;
    const uint32_t count = heads_.Find(c, depth, segmentation, *geometry_.camera, *geometry_.floor);
    if (count < 2) continue;
    const UserTrack& user = users_[assignment.label];
    uint32_t kept = 0;
    for (uint32_t i = 1; user.active && i < count; ++i) {
      if (DepthsApart(heads_.HeadColumn(i), user.centreX) <
          DepthsApart(heads_.HeadColumn(kept), user.centreX)) {
        kept = i;
      }
    }
    const uint32_t keepFrom = kept == 0 ? candidate.minX : heads_.Boundary(kept - 1) + 1;
    const uint32_t keepTo = kept + 1 == count ? candidate.maxX : heads_.Boundary(kept);
    // A chair's back is a head to the column tops too: the part split off
    // must be someone of its own.
    if (!OutsideLooksLikePerson(c, keepFrom, keepTo, depth, segmentation, *geometry_.camera,
                                *geometry_.floor)) {
      continue;
    }
    assignment.newcomer = kNewcomerPending;
    assignment.keepFrom = keepFrom;
    assignment.keepTo = keepTo;
  }
}

// Newcomers take the label of a missing user predicted where they came out,
// else of a user nearby who held no candidate this frame (the same person,
// taken for a piece of the one beside them), else the lowest free label;
// without one, the claimant keeps all.
void LabelTracker::AssignNewcomers(const Segmenter& segmentation) {
  uint16_t used = 0;
  for (const Assignment& assignment : assignments_) {
    used = static_cast<uint16_t>(used | assignment.claimants | Bit(assignment.label));
  }
  const auto candidates = segmentation.Candidates();
  for (uint32_t c = 0; c < candidates.size(); ++c) {
    Assignment& assignment = assignments_[c];
    if (assignment.newcomer != kNewcomerPending) continue;
    // The wider side outside the kept columns.
    const Candidate& candidate = candidates[c];
    const uint32_t leftWidth =
        assignment.keepFrom > candidate.minX ? assignment.keepFrom - candidate.minX : 0;
    const uint32_t rightWidth =
        candidate.maxX > assignment.keepTo ? candidate.maxX - assignment.keepTo : 0;
    uint16_t hidden =
        leftWidth >= rightWidth
            ? LostUserAt(candidate.minX, assignment.keepFrom - 1, used, assignment.label)
            : LostUserAt(assignment.keepTo + 1, candidate.maxX, used, assignment.label);
    if (hidden == 0) hidden = LostUserNear(candidate, used);
    assignment.newcomer = hidden;
    if (hidden != 0) {
      used |= Bit(hidden);
      continue;
    }
    for (uint16_t label = 1; label <= kMaxUsers; ++label) {
      if ((used & Bit(label)) == 0 && !users_[label].active) {
        assignment.newcomer = label;
        used |= Bit(label);
        break;
      }
    }
  }
}

// Candidates that look like pieces of one user and nearly touch are that
// user: each smaller one, labelled or not, takes the larger one's label.
void LabelTracker::JoinPieces(const Segmenter& segmentation) {
  const auto candidates = segmentation.Candidates();
  for (uint32_t large = 0; large < candidates.size(); ++large) {
    const Candidate& whole = candidates[large];
    uint16_t label = assignments_[large].label;
    if (label == 0) continue;
    for (uint32_t small = large + 1; small < candidates.size(); ++small) {
      const Candidate& piece = candidates[small];
      const uint16_t pieceLabel = assignments_[small].label;
      // Split candidates keep their claimants.
      if (pieceLabel == label || (pieceLabel == 0 && assignments_[small].claimants != 0)) continue;
      const uint32_t depth = std::min(whole.MeanDepth(), piece.MeanDepth());
      const uint32_t rowsApart = piece.minY > whole.maxY   ? piece.minY - whole.maxY
                                 : whole.minY > piece.maxY ? whole.minY - piece.maxY
                                                           : 0;
      if (StackedPieces(whole, piece, focalLength_) &&
          rowsApart * depth <= kPieceGapMm * focalLength_) {
        if (pieceLabel == 0) {
          assignments_[small].label = label;
          continue;
        }
        // A label claimed (by a seed, or by the user's previous pixels)
        // outlives one given afresh: the piece may be all that a seed point
        // or the last frame found of the user.
        const bool pieceClaimed =
            assignments_[small].claimants != 0 && assignments_[large].claimants == 0;
        const uint16_t kept = pieceClaimed ? pieceLabel : label;
        const uint16_t dropped = pieceClaimed ? label : pieceLabel;
        for (Assignment& assignment : assignments_) {
          if (assignment.label == dropped) assignment.label = kept;
        }
        label = kept;
      }
    }
  }
}

void LabelTracker::Split(uint32_t candidate, const uint16_t* depth, const Segmenter& segmentation,
                         bool seeded) {
  Claimants claimants;
  const uint32_t count = seeded ? SeedClaimants(candidate, depth, segmentation, &claimants)
                                : TrackClaimants(candidate, depth, segmentation, &claimants);
  if (count == 2 && SplitAtHeads(candidate, depth, segmentation, claimants)) return;
  GiveToNearest(candidate, depth, segmentation, claimants, count);
}

// Two claimants side by side, and two heads: the columns up to the dip between
// the heads go to the claimant further left, the others to the other one.
bool LabelTracker::SplitAtHeads(uint32_t candidate, const uint16_t* depth,
                                const Segmenter& segmentation, const Claimants& claimants) {
  if (!geometry_.floor->Known() ||
      heads_.Find(candidate, depth, segmentation, *geometry_.camera, *geometry_.floor) != 2) {
    return false;
  }
  const bool firstLeft = claimants[0].centreX <= claimants[1].centreX;
  const uint16_t left = claimants[firstLeft ? 0 : 1].label;
  const uint16_t right = claimants[firstLeft ? 1 : 0].label;
  const uint32_t boundary = heads_.Boundary(0);
  uint16_t* out = labels_[current_ ^ 1].data();
  const Candidate& box = segmentation.Candidates()[candidate];
  for (const Run& run : segmentation.RowRuns(box.minY, box.maxY)) {
    if (run.candidate != candidate + 1) continue;
    uint16_t* row = out + size_t{run.y} * width_;
    for (uint32_t x = run.x0; x < run.x1; ++x) row[x] = x <= boundary ? left : right;
  }
  return true;
}

// The seeded claimants' own pixels: the column of each one's point through the
// candidate, as far as the depth stays on one surface.
uint32_t LabelTracker::SeedClaimants(uint32_t candidate, const uint16_t* depth,
                                     const Segmenter& segmentation, Claimants* claimants) {
  const uint8_t* candidateMap = segmentation.CandidateMap();
  const auto mark = static_cast<uint8_t>(candidate + 1);
  const uint16_t claims = assignments_[candidate].claimants;
  uint16_t* out = labels_[current_ ^ 1].data();
  uint32_t count = 0;
  for (uint32_t i = 0; i < seedCount_; ++i) {
    if ((claims & Bit(i + 1)) == 0) continue;
    const SeedPoint point = seeds_[i];
    const auto label = static_cast<uint16_t>(i + 1);
    const size_t seed = size_t{width_} * point.y + point.x;
    const auto seedDepth = static_cast<float>(depth[seed]);
    (*claimants)[count++] = {
        label, static_cast<float>(point.x),
        static_cast<float>(seedDepth / (focalLength_ * kPersonHalfWidthMm)), seedDepth};
    out[seed] = label;
    for (const int step : {-1, 1}) {
      size_t pixel = seed;
      for (int64_t y = point.y + step; y >= 0 && y < height_; y += step) {
        const size_t next = size_t{width_} * static_cast<size_t>(y) + point.x;
        if (candidateMap[next] != mark || out[next] != 0 ||
            !DepthContinuous(depth[pixel], depth[next])) {
          break;
        }
        out[next] = label;
        pixel = next;
      }
    }
  }
  return count;
}

// The tracked claimants' own pixels: where each was in the previous frame on
// the same surface.
uint32_t LabelTracker::TrackClaimants(uint32_t candidate, const uint16_t* depth,
                                      const Segmenter& segmentation, Claimants* claimants) {
  const uint16_t claims = assignments_[candidate].claimants;
  uint32_t count = 0;
  for (uint16_t label = 1; label <= kMaxUsers; ++label) {
    if ((claims & Bit(label)) == 0) continue;
    const UserTrack& user = users_[label];
    (*claimants)[count++] = {label, static_cast<float>(user.centreX),
                             2.0f / static_cast<float>(user.maxX - user.minX + 1),
                             static_cast<float>(user.meanDepth)};
  }
  const uint16_t* previous = labels_[current_].data();
  uint16_t* out = labels_[current_ ^ 1].data();
  const Candidate& box = segmentation.Candidates()[candidate];
  for (const Run& run : segmentation.RowRuns(box.minY, box.maxY)) {
    if (run.candidate != candidate + 1) continue;
    const size_t row = size_t{run.y} * width_;
    const size_t end = row + run.x1;
    for (size_t i = row + run.x0; i < end; ++i) {
      const uint16_t label = previous[i];
      // Eight pixels at once where they were of one label.
      if (i + kLaneCount <= end && !Any(Load(previous + i) != label)) {
        if (label != 0 && (claims & Bit(label)) != 0) {
          const auto own = Lanes(ContinuousLanes(Load(depth + i), Load(previousDepth_.data() + i)));
          const Lanes lanes = (own & label) | (~own & Load(out + i));
          std::memcpy(out + i, &lanes, sizeof(lanes));
        }
        i += kLaneCount - 1;
        continue;
      }
      if (label != 0 && (claims & Bit(label)) != 0 && previousDepth_[i] != 0 &&
          DepthContinuous(depth[i], previousDepth_[i])) {
        out[i] = label;
      }
    }
  }
  return count;
}

// Every other pixel goes to the claimant it is nearest to, sideways in
// claimant widths plus in depth: people side by side part by column, one
// behind the other by depth.
void LabelTracker::GiveToNearest(uint32_t candidate, const uint16_t* depth,
                                 const Segmenter& segmentation, const Claimants& claimants,
                                 uint32_t claimantCount) {
  uint16_t* out = labels_[current_ ^ 1].data();
  const Candidate& box = segmentation.Candidates()[candidate];
  for (const Run& run : segmentation.RowRuns(box.minY, box.maxY)) {
    if (run.candidate != candidate + 1) continue;
    const size_t row = size_t{run.y} * width_;
    for (uint32_t x = run.x0; x < run.x1; ++x) {
      if (out[row + x] != 0) continue;
      uint16_t nearest = 0;
      float nearestCost = 0;
      for (uint32_t k = 0; k < claimantCount; ++k) {
        const Claimant& claimant = claimants[k];
        const float cost =
            std::abs(static_cast<float>(x) - claimant.centreX) * claimant.perHalfWidth +
            std::abs(static_cast<float>(depth[row + x]) - claimant.depth) * kPerSplitDepthMm;
        if (nearest == 0 || cost < nearestCost) {
          nearest = claimant.label;
          nearestCost = cost;
        }
      }
      out[row + x] = nearest;
    }
  }
}

void LabelTracker::FinishFrame(const uint16_t* depth, const Segmenter& segmentation,
                               bool seeded) {
  struct Sums {
    uint32_t area = 0;
    uint32_t validArea = 0;
    uint64_t depthSum = 0;
    uint64_t xSum = 0;
    uint64_t ySum = 0;
    uint32_t minX = UINT32_MAX;
    uint32_t minY = UINT32_MAX;
    uint32_t maxX = 0;
    uint32_t maxY = 0;

    void Add(uint32_t x0, uint32_t x1, uint32_t y, uint64_t depth) {
      const uint32_t length = x1 - x0;
      area += length;
      validArea += length;
      depthSum += depth;
      xSum += (uint64_t{x0} + x1 - 1) * length / 2;
      ySum += uint64_t{y} * length;
      minX = std::min(minX, x0);
      maxX = std::max(maxX, x1 - 1);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
    }
  };
  std::array<Sums, kMaxUsers + 1> sums{};
  uint16_t* out = labels_[current_].data();
  for (uint32_t y = 0; y < height_; ++y) {
    const Run* left = nullptr;  // the last candidate run of this row
    for (const Run& run : segmentation.RowRuns(y)) {
      if (run.candidate == 0) continue;
      const size_t row = size_t{y} * width_;
      if (assignments_[run.candidate - 1].PerPixel()) {
        // Each stretch of one label at once: the sums are those of its pixels.
        for (uint32_t x0 = run.x0; x0 < run.x1;) {
          const uint16_t label = out[row + x0];
          uint32_t x1 = x0;
          uint64_t depthSum = 0;
          for (; x1 < run.x1 && out[row + x1] == label; ++x1) depthSum += depth[row + x1];
          sums[label].Add(x0, x1, y, depthSum);
          x0 = x1;
        }
      } else {
        sums[assignments_[run.candidate - 1].label].Add(run.x0, run.x1, y, run.depthSum);
      }
      // A short invalid gap between two pixels of one user belongs to that user.
      if (left != nullptr && run.x0 - left->x1 <= kMaxHoleRunPx && out[row + run.x0] != 0 &&
          out[row + left->x1 - 1] == out[row + run.x0] &&
          std::all_of(depth + row + left->x1, depth + row + run.x0,
                      [](uint16_t d) { return d == 0; })) {
        const uint16_t label = out[row + run.x0];
        std::fill(out + row + left->x1, out + row + run.x0, label);
        sums[label].area += run.x0 - left->x1;
        std::fill(previousDepth_.data() + row + left->x1, previousDepth_.data() + row + run.x0, 0);
      }
      std::memcpy(previousDepth_.data() + row + run.x0, depth + row + run.x0,
                  (run.x1 - run.x0) * sizeof(uint16_t));
      left = &run;
    }
  }
  AddToProfiles(depth, segmentation);
  std::array<UserTrack, kMaxUsers + 1> before{};
  for (uint32_t label = 1; label <= kMaxUsers; ++label) {
    UserTrack& user = users_[label];
    const Sums& s = sums[label];
    if (s.validArea == 0) continue;
    const bool fresh = !user.active;
    before[label] = user;
    user.active = true;
    user.missedFrames = 0;
    ++user.seenFrames;
    user.area = s.area;
    user.meanDepth = static_cast<uint32_t>(s.depthSum / s.validArea);
    user.centreX = static_cast<uint32_t>(s.xSum / s.validArea);
    user.centreY = static_cast<uint32_t>(s.ySum / s.validArea);
    user.minX = s.minX;
    user.minY = s.minY;
    user.maxX = s.maxX;
    user.maxY = s.maxY;
    if (fresh) {
      before[label].bodyX = static_cast<float>(user.centreX);
      before[label].halfWidth = static_cast<float>(user.maxX - user.minX + 1) / 2;
      before[label].bodyTop = user.minY;
      before[label].bodyBottom = user.maxY;
      user.personScore = kNewTrackScore;
      user.stillArea = 0;  // moved, by definition
    }
    Weigh(static_cast<uint16_t>(label), seeded);
  }
  // Motion and the missing, once everyone seen is where they are now.
  for (uint16_t label = 1; label <= kMaxUsers; ++label) {
    if (users_[label].active && sums[label].validArea != 0) FollowMotion(label, before[label]);
  }
  for (uint16_t label = 1; label <= kMaxUsers; ++label) {
    UserTrack& user = users_[label];
    if (!user.active || sums[label].validArea != 0) continue;
    // Whether it went out of view beside someone nearer is judged once, from
    // where it was last seen.
    if (user.missedFrames++ == 0) {
      user.hiddenBehind = BesideSomeoneNearer(user.minX, user.maxX, user.meanDepth);
    }
    const bool hidden = user.hiddenBehind ||
                        (user.seenFrames >= kHiddenMinSeenFrames && HiddenBehindOther(label));
    if (user.missedFrames >= (hidden ? kHiddenLostFrames : kLostFrames)) user = UserTrack{};
  }
  hasPrevious_ = true;
}

// Whether columns minX..maxX at `depth` meet, sideways, the box of a user
// nearer by more than kOccluderMarginMm, across a projector's shadow (as
// ProfileCandidate looks for occluders): what is there may be behind them.
bool LabelTracker::BesideSomeoneNearer(uint32_t minX, uint32_t maxX, uint32_t depth) const {
  const uint32_t reach = width_ / kShadowReachDivisor;
  for (uint32_t label = 1; label <= kMaxUsers; ++label) {
    const UserTrack& front = users_[label];
    if (front.active && front.missedFrames == 0 && front.meanDepth + kOccluderMarginMm < depth &&
        Shared(front.minX, front.maxX + reach, minX > reach ? minX - reach : 0, maxX) != 0) {
      return true;
    }
  }
  return false;
}

// Feeds every labelled pixel's point into its user's profile.
void LabelTracker::AddToProfiles(const uint16_t* depth, const Segmenter& segmentation) {
  for (ShapeProfile& profile : profiles_) profile.Clear();
  const FloorModel& floor = *geometry_.floor;
  if (!floor.Known()) return;
  const CameraModel& camera = *geometry_.camera;
  const uint16_t* out = labels_[current_].data();
  const uint32_t rowStep = ProfileRowStep(height_);
  for (const Run& run : segmentation.Runs()) {
    if (run.candidate == 0 || run.y % rowStep != 0) continue;
    const size_t row = size_t{run.y} * width_;
    // Each stretch of one label in the run.
    for (uint32_t x0 = run.x0; x0 < run.x1;) {
      const uint16_t label = out[row + x0];
      uint32_t x1 = x0 + 1;
      while (x1 < run.x1 && out[row + x1] == label) ++x1;
      if (label != 0) profiles_[label].AddRow(depth, row, x0, x1, width_, camera, floor);
      x0 = x1;
    }
  }
}

// Updates a user's evidence from this frame and frees it when it is no person.
void LabelTracker::Weigh(uint16_t label, bool seeded) {
  UserTrack& user = users_[label];
  if (seeded) user.seeded = true;
  ShapeProfile& profile = profiles_[label];
  if (user.minY == 0) profile.SetCutAtTop();
  if (user.minX == 0 || user.maxX + 1 == width_) profile.SetCutAtSide();
  if (!geometry_.floor->Known() || (profile.HeadInView() && profile.PersonLike())) {
    user.personScore = std::min(kMaxPersonScore, user.personScore + kPersonScoreGain);
    user.headSeen = true;
  } else if (profile.HeadInView() || (!user.headSeen && user.meanDepth > kCloseUpMm)) {
    // Standing still and looking like no one is stronger evidence.
    const uint32_t loss = user.stillFrames > 0 ? kPersonScoreGain : 1;
    user.personScore = user.personScore > loss ? user.personScore - loss : 0;
  }
  const float sideways = geometry_.camera->RayX(user.centreX) * static_cast<float>(user.meanDepth);
  const uint32_t areaChange = DepthsApart(user.area, user.stillArea);
  if (std::abs(sideways - user.stillSidewaysMm) > kStillMoveMm ||
      static_cast<float>(DepthsApart(user.meanDepth, user.stillDepth)) > kStillMoveMm ||
      areaChange * kStillAreaDivisor > user.area) {
    user.stillFrames = 0;
    user.stillSidewaysMm = sideways;
    user.stillDepth = user.meanDepth;
    user.stillArea = user.area;
  } else {
    ++user.stillFrames;
  }
  if (user.personScore == 0 && user.stillFrames >= kGiveBackFrames && !user.seeded) {
    givenBack_ |= Bit(label);
    user = UserTrack{};
  }
}

}  // namespace dravenholt
