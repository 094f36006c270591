// Stable user labels: gives the candidate regions of each frame the labels that
// the same users had in the frames before.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "modules/dravenholt/analysis_parameters.h"
#include "modules/dravenholt/background_model.h"
#include "modules/dravenholt/camera_model.h"
#include "modules/dravenholt/floor_model.h"
#include "modules/dravenholt/head_finder.h"
#include "modules/dravenholt/segmenter.h"
#include "modules/dravenholt/shape_profile.h"

namespace dravenholt {

// A pixel position in the label map.
struct SeedPoint {
  int32_t x = 0;
  int32_t y = 0;
};

// What the tracker knows of the room: the sensor's camera, the floor and the
// background.
struct SceneGeometry {
  const CameraModel* camera = nullptr;
  const FloorModel* floor = nullptr;
  const BackgroundModel* background = nullptr;
};

// A candidate keeps the label of the previous frame's user whose pixels it
// holds (counting only pixels whose depth stayed on one surface). A user holds
// its pieces too, but not a second person beside the candidate holding most of
// it (two people seen as one, now apart); when that candidate is a thing well
// below a person beside it (a chair pushed and let go), the person is the
// user and the thing is left behind. A candidate held by two users is
// split between them: at the dip between two heads side by side when it shows
// them (HeadFinder); else their previous pixels stay theirs, every other pixel
// goes to the one it is nearest to in column (in their widths) and depth,
// unless one user was only a piece of the other (together no wider than a
// person, at about one depth). A candidate that reaches well beyond its one
// user's columns holds someone new there (a person stepping out from behind
// another and touching the one in view), and so does one with two heads side
// by side: the part with the head nearest to the user stays its own, the
// other part must be someone of its own (OutsideLooksLikePerson) and takes
// the label of a user nearby who holds no candidate (the same person, taken
// for a piece of the one in view) or a free one. A
// candidate held by no one is a piece of a user when it is too small for a
// person and mostly covers that user's last pixels or lies within its whole
// body where its motion predicts it, at its depth, or when it looks
// like the other half of a user's body seen apart (one above the other, close);
// else it takes the label of a user lost for fewer than kLostFrames frames
// nearby, or, when it looks like a person (ShapeProfile; by size alone while
// no floor is known) and is not mostly what a still person, whose background
// was guessed, revealed when they left (BackgroundModel::Revealed), nor a
// surface lower than an adult's head running on into what is beside it at
// the image's side where nothing was ever learnt (kUnknownAtSideDivisor), nor
// the lower part of something whose top row runs on into the surface above
// it (no head stands free there), the lowest
// free label, the largest first (in a seeded frame, which starts afresh, any
// candidate of a person's size). A label unseen for kLostFrames frames in a
// row is free again; one that went out of view beside someone nearer, or is
// unseen where a nearer user stands, is hidden behind them: it is kept for
// kHiddenLostFrames, and found again past kLostFrames only beside someone
// nearer (coming out from behind them).
// Every user carries a motion model: the centre column and the rows of its
// whole body (from its edge in view while a nearer user covers the other) and
// the smoothed steps of that column and of its depth. A missing user is looked for where it
// predicts, and someone new coming out beside a user, or a candidate of its
// own within a partly hidden user's whole width, takes the label of the
// hidden user predicted there.
// Every user carries evidence: a person score that its shape raises and lowers
// frame by frame, and how long it has stood still. A user that has stood still
// for kGiveBackFrames frames with a score of 0 is no person: its label is freed
// and its pixels are given back to the background. A shape whose head is out
// of view (cut by the image's top) changes the score neither way of a user
// that has shown a person's head before or stands within kCloseUpMm (someone
// close to the sensor). Users seeded from points are people for good. Two
// halves of a body joined keep the label one of them was claimed by (a seed,
// its previous pixels) over one the other was given afresh.
class LabelTracker {
 public:
  // Sizes the buffers for width x height frames of a sensor with this focal
  // length (pixels) and forgets every user.
  void Reset(uint32_t width, uint32_t height, double focalLength);

  // Makes the next Track forget every user and label the candidate under
  // points[i] (or beside it: Segmenter::CandidateNear) with i + 1; two points
  // on one candidate split it between them. Points from the kMaxUsers-th on,
  // outside the map, on no candidate or
  // repeating an earlier point are ignored; candidates under no point take the
  // lowest free labels.
  void Seed(std::span<const SeedPoint> points);
  // Drops seeds that no Track has used yet.
  void CancelSeed() { seedPending_ = false; }
  bool SeedPending() const { return seedPending_; }

  // Labels one frame of the segmenter's size from its depths and segmentation.
  // The map returned stays valid until the call after next.
  const uint16_t* Track(const uint16_t* depth, const Segmenter& segmentation,
                        const SceneGeometry& geometry);

  // The map of the last Track, all zero before the first.
  const uint16_t* Labels() const { return labels_[current_].data(); }

  // Bit per label whose user the last Track found to be no person; the map
  // still shows them until EraseGivenBack.
  uint16_t GivenBack() const { return givenBack_; }
  void EraseGivenBack();

 private:
  // What is remembered of a user between frames.
  struct UserTrack {
    bool active = false;
    uint32_t missedFrames = 0;
    uint32_t seenFrames = 0;
    uint32_t area = 0;
    uint32_t meanDepth = 0;
    uint32_t centreX = 0;
    uint32_t centreY = 0;
    uint32_t minX = 0;
    uint32_t minY = 0;
    uint32_t maxX = 0;
    uint32_t maxY = 0;
    // Motion: the column of its whole body's centre, half its width and its
    // rows (from its edge in view while a nearer user hides its other side),
    // and the smoothed step per frame of that column and of its depth (mm).
    float bodyX = 0;
    float halfWidth = 0;
    uint32_t bodyTop = 0;  // its whole body's rows
    uint32_t bodyBottom = 0;
    float velocityX = 0;
    float velocityDepth = 0;
    bool partlyHidden = false;  // a nearer user's box meets its own
    // Evidence that it is a person, see the class comment.
    bool seeded = false;
    uint32_t personScore = 0;
    bool headSeen = false;      // it has looked like a person with its head in view
    bool hiddenBehind = false;  // unseen since it met someone nearer (BesideSomeoneNearer)
    uint32_t stillFrames = 0;
    float stillSidewaysMm = 0;  // where it last moved
    uint32_t stillDepth = 0;
    uint32_t stillArea = 0;
  };
  // Where a user splitting a candidate is expected: its column, half its width
  // and its depth.
  struct Claimant {
    uint16_t label = 0;
    float centreX = 0;
    float perHalfWidth = 1;  // 1 / half its width
    float depth = 0;
  };
  using Claimants = std::array<Claimant, kMaxUsers>;
  // Per candidate of the frame being labelled.
  struct Assignment {
    uint16_t label = 0;      // 0 while unassigned or when split
    uint16_t claimants = 0;  // bit per label that claims the candidate
    // Someone new beside the one claimant: the columns outside keepFrom..keepTo
    // take the label `newcomer` (kNewcomerPending until one is given).
    uint16_t newcomer = 0;
    uint32_t keepFrom = 0;
    uint32_t keepTo = 0;

    bool PerPixel() const { return label == 0 || newcomer != 0; }
  };
  static constexpr uint16_t kNewcomerPending = 0xFFFF;
  using OverlapRow = std::array<uint32_t, kMaxUsers + 1>;

  void CountOverlaps(const uint16_t* depth, const Segmenter& segmentation);
  void ClaimByOverlap(const uint16_t* depth, const Segmenter& segmentation);
  uint32_t PersonPart(uint32_t label, uint32_t most, uint32_t enough, const uint16_t* depth,
                      const Segmenter& segmentation) const;
  void ClaimBySeeds(const Segmenter& segmentation);
  void AssignUnclaimed(const uint16_t* depth, const Segmenter& segmentation, bool seeded);
  uint16_t WholeUsers(uint16_t claimants) const;
  void JoinPieces(const Segmenter& segmentation);
  void FindNewcomers(const uint16_t* depth, const Segmenter& segmentation);
  bool MostlyRevealed(uint32_t candidate, const uint16_t* depth,
                      const Segmenter& segmentation) const;
  bool UnknownAtSide(uint32_t candidate, const uint16_t* depth,
                     const Segmenter& segmentation) const;
  bool TopRunsOn(uint32_t candidate, const uint16_t* depth, const Segmenter& segmentation) const;
  void SplitByHeads(const uint16_t* depth, const Segmenter& segmentation);
  void AssignNewcomers(const Segmenter& segmentation);
  uint16_t LostUserNear(const Candidate& candidate, uint16_t used) const;
  uint16_t UserAround(const Candidate& piece) const;
  uint16_t LostUserAt(uint32_t minX, uint32_t maxX, uint16_t used, uint16_t claimant) const;
  float PredictedCentreX(const UserTrack& user) const;
  float PredictedDepth(const UserTrack& user) const;
  bool HiddenBehindOther(uint16_t label) const;
  void FollowMotion(uint16_t label, const UserTrack& before);
  void Split(uint32_t candidate, const uint16_t* depth, const Segmenter& segmentation, bool seeded);
  uint32_t SeedClaimants(uint32_t candidate, const uint16_t* depth, const Segmenter& segmentation,
                         Claimants* claimants);
  uint32_t TrackClaimants(uint32_t candidate, const uint16_t* depth,
                          const Segmenter& segmentation, Claimants* claimants);
  bool SplitAtHeads(uint32_t candidate, const uint16_t* depth, const Segmenter& segmentation,
                    const Claimants& claimants);
  void GiveToNearest(uint32_t candidate, const uint16_t* depth, const Segmenter& segmentation,
                     const Claimants& claimants, uint32_t claimantCount);
  void FinishFrame(const uint16_t* depth, const Segmenter& segmentation, bool seeded);
  void AddToProfiles(const uint16_t* depth, const Segmenter& segmentation);
  bool BesideSomeoneNearer(uint32_t minX, uint32_t maxX, uint32_t depth) const;
  void Weigh(uint16_t label, bool seeded);

  uint32_t width_ = 0;
  uint32_t height_ = 0;
  double focalLength_ = 0;
  std::array<std::vector<uint16_t>, 2> labels_;
  uint32_t current_ = 0;
  std::vector<uint16_t> previousDepth_;
  bool hasPrevious_ = false;
  std::array<UserTrack, kMaxUsers + 1> users_{};
  std::array<OverlapRow, kMaxCandidates> overlaps_{};
  std::array<Assignment, kMaxCandidates> assignments_{};
  std::array<SeedPoint, kMaxUsers> seeds_{};
  uint32_t seedCount_ = 0;
  bool seedPending_ = false;
  SceneGeometry geometry_;
  std::array<ShapeProfile, kMaxUsers + 1> profiles_{};
  HeadFinder heads_;
  uint16_t givenBack_ = 0;
};

}  // namespace dravenholt
