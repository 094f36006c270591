// Placing each user's point: the average when it lies on the user, else the
// nearest hit of a short search along its row and column.
#include "shared/user_points.h"

#include <cstddef>

namespace {

struct Position {
  float x;
  float y;
};

// Whether the label at the position is `label`. Positions are truncated
// toward zero; one outside the map, as float rounding of an average can
// give, is not the user's.
bool IsLabelAt(const uint16_t* labels, uint32_t width, uint32_t height, Position position,
               uint16_t label) {
  if (!(position.x >= 0.0f && position.x < static_cast<float>(width))) return false;
  if (!(position.y >= 0.0f && position.y < static_cast<float>(height))) return false;
  const auto column = static_cast<uint32_t>(position.x);
  const auto row = static_cast<uint32_t>(position.y);
  return labels[size_t{row} * width + column] == label;
}

// The first probe of steps 1 to kSearchSteps that carries the label: left,
// right, up, down at each step, each only when its coordinate is in range.
bool Search(const uint16_t* labels, uint32_t width, uint32_t height, Position average,
            uint16_t label, Position* found) {
  const auto fwidth = static_cast<float>(width);
  const auto fheight = static_cast<float>(height);
  for (uint32_t step = 1; step <= kSearchSteps; ++step) {
    const auto offset = static_cast<float>(step);
    const Position probes[] = {
        {average.x - offset, average.y},
        {average.x + offset, average.y},
        {average.x, average.y - offset},
        {average.x, average.y + offset},
    };
    const bool tried[] = {
        probes[0].x >= 0.0f,
        probes[1].x < fwidth,
        probes[2].y >= 0.0f,
        probes[3].y < fheight,
    };
    for (size_t i = 0; i < 4; ++i) {
      if (tried[i] && IsLabelAt(labels, width, height, probes[i], label)) {
        *found = probes[i];
        return true;
      }
    }
  }
  return false;
}

}  // namespace

void PlaceUserPoints(const LabelSums& sums, const uint16_t* labels, uint32_t width, uint32_t height,
                     UserPoints* points) {
  points->count = 0;
  for (uint32_t slot = 0; slot < kUserLabelCount; ++slot) {
    const UserSums& user = sums.users[slot];
    if (user.count == 0) continue;
    const auto label = static_cast<uint16_t>(slot + 1);
    const double reciprocal = 1.0 / static_cast<double>(user.count);
    const Position average = {static_cast<float>(static_cast<double>(user.x) * reciprocal),
                              static_cast<float>(static_cast<double>(user.y) * reciprocal)};
    Position point = average;
    if (!IsLabelAt(labels, width, height, average, label) &&
        !Search(labels, width, height, average, label, &point)) {
      continue;
    }
    points->users[points->count] = {label,     user.count, average.x,  average.y,
                                    user.left, user.top,   user.right, user.bottom};
    points->points[points->count++] = {static_cast<int32_t>(point.x), static_cast<int32_t>(point.y),
                                       0};
  }
}

XnStatus ReduceUserPoints(const uint16_t* labels, uint32_t width, uint32_t height,
                          UserPoints* points) {
  if (points == nullptr) return StatusNullArgument;
  if (width > kMaxMapSide || height > kMaxMapSide) return StatusBadArgument;
  if (labels == nullptr && width != 0 && height != 0) return StatusNullArgument;
  LabelSums sums;
  SumUserLabels(labels, width, height, &sums);
  PlaceUserPoints(sums, labels, width, height, points);
  return StatusOk;
}
