// The reduction of a scene label map to at most one image point per user
// (labels 1 to 9): plain functions over plain data, no framework calls.
#pragma once

#include <cstdint>

#include "framework/telvaro.h"
#include "shared/scene_points_block.h"
#include "shared/user_label_sums.h"

// How far the search for a user's pixel goes along the row and the column
// through the user's average.
constexpr uint32_t kSearchSteps = 99;

// What else the scan tells about the user of a point.
struct UserDetail {
  uint16_t label = 0;  // 1 to 9: the user's identity, stable while the user stays in view
  uint32_t pixelCount = 0;
  float centroidX = 0.0f;  // the average, before any search moved the point
  float centroidY = 0.0f;
  uint16_t left = 0;  // bounding box, inclusive
  uint16_t top = 0;
  uint16_t right = 0;
  uint16_t bottom = 0;
};

// The points of one frame, packed in increasing order of label; users[i]
// describes points[i].
struct UserPoints {
  uint32_t count = 0;  // 0 to 9
  ScenePoint points[kUserLabelCount] = {};
  UserDetail users[kUserLabelCount] = {};
};

// Turns the sums of a scan of this map into points. For each user with
// entries, in increasing order of label: the average (sums times the double
// reciprocal of the count, rounded to float); when that position is not the
// user's, the first hit of the probes left, right, up and down at steps 1 to
// 99 (each tried only when its float coordinate lies in [0, side)); a user
// not found is dropped. A position outside the map is never the user's and
// is not read. Points are the truncated coordinates with z 0; each point's
// user gets its label, count, average and box.
// Preconditions: as for SumUserLabels.
void PlaceUserPoints(const LabelSums& sums, const uint16_t* labels, uint32_t width, uint32_t height,
                     UserPoints* points);

// Scans the map and places its users' points into *points. Returns
// StatusBadArgument for a side over kMaxMapSide and StatusNullArgument for
// null points or null labels with a non-zero size, leaving *points
// untouched; 0 otherwise. Allocates nothing.
XnStatus ReduceUserPoints(const uint16_t* labels, uint32_t width, uint32_t height,
                          UserPoints* points);
