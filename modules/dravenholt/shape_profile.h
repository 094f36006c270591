// Whether a set of pixels looks like a person: its extent above the floor and
// the profile of its top (a head narrower than the shoulders below it).
#pragma once

#include <array>
#include <cstdint>

#include "modules/dravenholt/camera_model.h"
#include "modules/dravenholt/floor_model.h"
#include "modules/dravenholt/segmenter.h"

namespace dravenholt {

// The pixels' points in bands of kProfileBandMm of height above the floor,
// each band with its columns and mean depth: its width is its columns at that
// depth (not the spread of its points, which flying pixels at the edges, with
// depths between the person's and the wall's, would widen).
class ShapeProfile {
 public:
  void Clear();
  void Add(uint32_t column, uint16_t depth, float heightMm);
  // One end of a row of the pixels, at this height; `attached` when the depth
  // just beyond it lies on the same surface (no edge there).
  void AddEnd(float heightMm, bool attached);
  // Adds the points of pixels [x0, x1) of row `row` (y * width) and their two
  // ends (RowEnds).
  void AddRow(const uint16_t* depth, size_t row, uint32_t x0, uint32_t x1, uint32_t width,
              const CameraModel& camera, const FloorModel& floor);
  // The pixels reach the top edge of the image: their head may be out of view.
  void SetCutAtTop() { cutAtTop_ = true; }
  // They reach the left or right edge of the view, or lie in part behind
  // something nearer: their shoulders may be out of view.
  void SetCutAtSide() { cutAtSide_ = true; }

  // Highest band with enough points; 0 without any.
  float TopMm() const;
  // The widest sideways extent among the bands from `belowTopFrom` to
  // `belowTopTo` mm below the top.
  float WidthMm(float belowTopFrom, float belowTopTo) const;
  // The columns of the shoulder bands and their mean depth (0 without any).
  void Shoulders(uint32_t* fromColumn, uint32_t* toColumn, uint32_t* depth) const;
  // A person's shape: a top between a small child's and a tall adult's height,
  // a body-like extent down from it, shoulders of a person's width, and a head
  // clearly narrower than them (or, below kTallTopMm, over a neck: a child seen
  // from the side) that stands free (at most 1 / kAttachedHeadDivisor
  // of the head's row ends run on into a surface at its depth, within half its
  // noise margin: the top corner of a door, say, runs on into the wall at its
  // hinge), and is no door: a top higher than anyone's head but a raised
  // hand's over bands about as wide from the bottom to the shoulders (a door
  // leaf seen edge on, whose widths vary by a stray pixel). Cut off at the
  // top, the head is not looked at; cut off at a side, the shoulders are not
  // compared with it.
  bool PersonLike() const;
  // Whether its head is in view, so that PersonLike is evidence either way.
  bool HeadInView() const { return !cutAtTop_; }
  // Whether its head and a person's width of shoulders are in view; cut at a
  // side, half a narrow person's shoulders (what PersonLike asks then).
  bool HeadAndShouldersInView() const;

 private:
  static constexpr uint32_t kBands = 56;
  struct Band {
    uint32_t count = 0;
    uint32_t minU = 0;
    uint32_t maxU = 0;
    uint64_t depthSum = 0;
    uint32_t ends = 0;
    uint32_t attachedEnds = 0;
  };
  // The width of one band; -1 without enough points.
  float BandWidthMm(int32_t band) const;
  // Whether the shoulder bands narrow to a neck under a head `head` wide and
  // widen again below it (a body seen from the side, a child's too).
  bool NeckUnder(float head) const;
  int32_t TopBand() const;
  bool HeadAttached() const;
  bool DoorLike() const;
  int32_t BottomBand() const;

  std::array<Band, kBands> bands_{};
  float focal_ = 1;
  bool cutAtTop_ = false;
  bool cutAtSide_ = false;
};

// The profile of candidate `candidate` (an index into segmentation.Candidates())
// of a frame of depths `depth`; the floor must be known.
void ProfileCandidate(uint32_t candidate, const uint16_t* depth, const Segmenter& segmentation,
                      const CameraModel& camera, const FloorModel& floor, ShapeProfile* profile);

// Whether the pixels of candidate `candidate` outside columns keepFrom..keepTo
// (what a split leaves to someone new beside a user) are someone of their
// own: as tall as an adult, or a head over a person's width of shoulders (a
// chair's back is neither); the floor must be known.
bool OutsideLooksLikePerson(uint32_t candidate, uint32_t keepFrom, uint32_t keepTo,
                            const uint16_t* depth, const Segmenter& segmentation,
                            const CameraModel& camera, const FloorModel& floor);

// Whether candidate `candidate` (an index into segmentation.Candidates()) of a
// frame of depths `depth` looks like a person; true while no floor is known,
// when only its size can tell (Candidate::person).
bool CandidateLooksLikePerson(uint32_t candidate, const uint16_t* depth,
                              const Segmenter& segmentation, const CameraModel& camera,
                              const FloorModel& floor);

}  // namespace dravenholt
