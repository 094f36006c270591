// Counts the heads of a cluster: the local tops of its height above the floor,
// column by column, so that people who touch side by side can be told apart.
#pragma once

#include <cstdint>
#include <vector>

#include "modules/dravenholt/camera_model.h"
#include "modules/dravenholt/floor_model.h"
#include "modules/dravenholt/segmenter.h"

namespace dravenholt {

// A head is a column whose top is the highest within kHeadApartMm sideways,
// at least kMinPersonTopMm above the floor, with kMinHeadWidthMm of columns
// within kHeadDropMm below it and a body right under it: those columns, within
// kBodyBesideHeadMm sideways of the top, reach down to kMaxBodyBottomMm above
// the floor (a hand raised beside the head has no legs under it, though the
// trunk may be close beside it); two heads are apart when the tops between them
// dip at least kHeadDropMm below the lower one, and they stand side by side
// (their tops within kSideBySideDepthMm in depth; one behind the other is a
// matter of depth, not of heads).
class HeadFinder {
 public:
  void Reset(uint32_t width);

  // Finds the heads of candidate `candidate` of the segmentation (the floor
  // must be known) and returns how many there are, at most kMaxHeads.
  uint32_t Find(uint32_t candidate, const uint16_t* depth, const Segmenter& segmentation,
                const CameraModel& camera, const FloorModel& floor);
  static constexpr uint32_t kMaxHeads = 4;
  // Of the last Find: the column of head i, and the column where the tops dip
  // lowest between heads i and i + 1 (the boundary between them).
  uint32_t HeadColumn(uint32_t i) const { return heads_[i]; }
  uint32_t Boundary(uint32_t i) const { return boundaries_[i]; }

 private:
  bool IsHead(uint32_t x, uint32_t from, uint32_t to) const;

  std::vector<float> tops_;  // per column, mm above the floor; -1 without a point
  std::vector<float> bottoms_;  // per column, mm above the floor
  std::vector<float> sideways_;  // per column, camera x of its top point, mm
  std::vector<uint16_t> depths_;  // per column, depth of its top point, mm
  uint32_t heads_[kMaxHeads] = {};
  uint32_t boundaries_[kMaxHeads] = {};
};

}  // namespace dravenholt
