// The scene analysis of one depth sensor: depth frames in, user-label maps out
// (0 no user, 1..kMaxUsers users), with labels kept from frame to frame.
//
// Design. Cues, strongest first:
// - Height above the floor. The floor plane is fitted in the depth (FloorModel:
//   RANSAC over points made with the sensor's intrinsics, refitted every second
//   and followed slowly). Points less than kMinClearanceMm above it are never
//   foreground, and a person is a cluster whose points have a body-like extent
//   above the floor with a head narrower than the shoulders below it, or a
//   neck under it (ShapeProfile): standing adults, children (from the side
//   too) and seated people alike, but not a door leaf (higher than a head,
//   about as wide from top to bottom).
// - Difference from a per-pixel background (BackgroundModel): a surface
//   replaces the background only after it has held for several frames (a
//   nearer one sooner where the background was seen only briefly), missing
//   depth is unknown and teaches nothing (but a surface that comes back
//   farther after a long gap has gone), pixels under users are frozen.
// - Overlap with the previous frame's labels on the same surface, sizes and
//   positions of the users (LabelTracker).
// A track (user) is: new (a candidate that looks like a person takes the lowest
// free label), followed (it claims the candidates holding its previous pixels;
// touching users split a candidate between them; a thing it pushed and let go
// of is left behind), missing (unseen for fewer than kLostFrames frames, or
// kHiddenLostFrames while behind a nearer user: it keeps its label and is
// found again where its motion predicts), and
// freed (unseen for longer, or found to be no person: still for
// kGiveBackFrames with no evidence of a person's shape, when its pixels are
// given back to the background at once). Seeded users stay people.
// What is learnt when: the first frame is the background; on the first frame
// of the first second with a floor known, and whenever seeds are given, clusters clear
// of the floor that look like a person (or lie under a seed point) but are in
// the background are reopened: their background is guessed from the surface
// beside them (what has no depth beside them, their shadow, is behind them too,
// and is revealed when they go), so that people who stand still from the start are users; on
// frame kNearEdgeScanFrame the clusters with the far sides of depth edges cut
// out are looked at too (a person a little before a wall joins it), of those
// still since the first frame. After
// that the background learns each frame, after labelling, wherever no user is.
#pragma once

#include <cstdint>
#include <span>

#include "framework/telvaro.h"
#include "modules/dravenholt/background_model.h"
#include "modules/dravenholt/camera_model.h"
#include "modules/dravenholt/floor_model.h"
#include "modules/dravenholt/hole_filler.h"
#include "modules/dravenholt/label_tracker.h"
#include "modules/dravenholt/near_edge_cut.h"
#include "modules/dravenholt/segmenter.h"

namespace dravenholt {

// Allocates on the first frame and whenever the frame size or the intrinsics
// change (which restarts the model), and never otherwise.
class SceneAnalyzer {
 public:
  // Labels one frame of width * height depths in mm (0 = invalid) taken with
  // `intrinsics`, which must describe frames of this size
  // (CameraModel::Describes). The map returned has the frame's size and stays
  // valid until the call after next.
  const uint16_t* Analyze(uint32_t width, uint32_t height, const uint16_t* depth,
                          const XnDepthIntrinsics& intrinsics);

  // Seeds the labels of the next analysed frame (LabelTracker::Seed); the users
  // under the points count as people even where they are in the background.
  void Seed(std::span<const SeedPoint> points);
  void CancelSeed() { tracker_.CancelSeed(); }
  bool SeedPending() const { return tracker_.SeedPending(); }

  // The floor found so far.
  const FloorModel& Floor() const { return floor_; }

 private:
  void Restart(const XnDepthIntrinsics& intrinsics);
  void ReopenStillPeople(const uint16_t* depth, bool seeded);
  void ReopenStillPeopleBeforeWalls(const uint16_t* depth);
  bool OnUsers(uint32_t candidate) const;
  bool StillSinceStart(uint32_t candidate, const uint16_t* depth) const;
  void ReopenCandidates(const uint16_t* segmented, const uint16_t* depth, bool seeded);
  uint16_t SurfaceBehind(const uint16_t* row, uint32_t x0, uint32_t x1) const;
  bool UnderSeed(uint32_t candidate) const;
  bool MostlyForeground(uint32_t candidate, const uint16_t* depth) const;

  CameraModel camera_;
  FloorModel floor_;
  BackgroundModel background_;
  HoleFiller holes_;
  Segmenter segmenter_;
  NearEdgeCut nearEdges_;
  LabelTracker tracker_;
  uint32_t frame_ = 0;
  bool stillScanned_ = false;
  std::array<SeedPoint, kMaxUsers> seeds_{};
  uint32_t seedCount_ = 0;
};

}  // namespace dravenholt
