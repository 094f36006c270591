/*
 * Builds a height profile of one cluster, a highest and a lowest point per column, then walks its
 * columns from left to right, testing each as a head and merging it with the last head unless a
 * deep enough dip parts them. Reset must size the profile to the frame width before Find runs, and
 * the results hold until the next Find overwrites them.
 */
#include "modules/dravenholt/head_finder.h"

#include <algorithm>
#include <cmath>

#include "modules/dravenholt/analysis_parameters.h"

namespace dravenholt {

void HeadFinder::Reset(uint32_t width) {
  tops_.assign(width, -1);
  bottoms_.assign(width, 0);
  sideways_.assign(width, 0);
  depths_.assign(width, 0);
}

uint32_t HeadFinder::Find(uint32_t candidate, const uint16_t* depth,
                          const Segmenter& segmentation, const CameraModel& camera,
                          const FloorModel& floor) {
  const Candidate& box = segmentation.Candidates()[candidate];
  // Only the columns of the box are cleared; those outside keep values of earlier calls and must
  // not be read.
  std::fill(tops_.begin() + box.minX, tops_.begin() + box.maxX + 1, -1.0f);
  const uint32_t width = segmentation.Width();
  const uint32_t rowStep = ProfileRowStep(segmentation.Height());
  for (const Run& run : segmentation.RowRuns(box.minY, box.maxY)) {
    if (run.candidate != candidate + 1 || run.y % rowStep != 0) continue;
    const size_t row = size_t{run.y} * width;
    for (uint32_t x = run.x0; x < run.x1; ++x) {
      const uint16_t z = depth[row + x];
      const float height = floor.HeightAt(static_cast<uint32_t>(row + x), z);
      // Tested before the top is raised: a top still negative lets this point replace the bottom
      // left over from an earlier call.
      if (tops_[x] < 0 || height < bottoms_[x]) bottoms_[x] = height;
      if (height > tops_[x]) {
        tops_[x] = height;
        sideways_[x] = camera.RayX(x) * z;
        depths_[x] = z;
      }
    }
  }
  uint32_t count = 0;
  for (uint32_t x = box.minX; x <= box.maxX && count < kMaxHeads; ++x) {
    if (!IsHead(x, box.minX, box.maxX)) continue;
    if (count > 0) {
      // The lowest top between this head and the last one must dip enough;
      // columns without points (a gap between legs, say) tell nothing.
      const uint32_t last = heads_[count - 1];
      uint32_t lowest = last;
      for (uint32_t between = last; between <= x; ++between) {
        if (tops_[between] >= 0 && tops_[between] < tops_[lowest]) lowest = between;
      }
      const float lower = std::min(tops_[x], tops_[last]);
      const uint32_t depthApart =
          depths_[x] > depths_[last] ? depths_[x] - depths_[last] : depths_[last] - depths_[x];
      // If kHeadDropMm were 100, tops of 1700 and 1600 would need a dip to 1500 or lower between
      // them to stay two heads.
      if (tops_[lowest] > lower - kHeadDropMm || depthApart > kSideBySideDepthMm) {
        // One head: the higher top stands for it.
        if (tops_[x] > tops_[last]) heads_[count - 1] = x;
        continue;
      }
      boundaries_[count - 1] = lowest;
    }
    heads_[count++] = x;
  }
  return count;
}

bool HeadFinder::IsHead(uint32_t x, uint32_t from, uint32_t to) const {
  const float top = tops_[x];
  if (top < kMinPersonTopMm) return false;
  float narrowFrom = sideways_[x];
  float narrowTo = sideways_[x];
  float bottom = bottoms_[x];
  for (uint32_t left = x; left-- > from;) {
    if (tops_[left] < 0) continue;
    const float apart = sideways_[x] - sideways_[left];
    if (apart > kHeadApartMm) break;
    if (tops_[left] > top) return false;
    // A much lower column, such as a shoulder, is passed over without ending the walk, and lends
    // neither width nor a bottom to the head.
    if (tops_[left] < top - kHeadDropMm) continue;
    narrowFrom = std::min(narrowFrom, sideways_[left]);
    if (apart <= kBodyBesideHeadMm) bottom = std::min(bottom, bottoms_[left]);
  }
  for (uint32_t right = x + 1; right <= to; ++right) {
    if (tops_[right] < 0) continue;
    const float apart = sideways_[right] - sideways_[x];
    if (apart > kHeadApartMm) break;
    // Ties go to the leftmost column of a flat top.
    if (tops_[right] >= top) return false;
    if (tops_[right] < top - kHeadDropMm) continue;
    narrowTo = std::max(narrowTo, sideways_[right]);
    if (apart <= kBodyBesideHeadMm) bottom = std::min(bottom, bottoms_[right]);
  }
  // The width runs between the outermost columns kept on either side, so passed-over columns
  // between them still count, while a lone column has width 0.
  return narrowTo - narrowFrom >= kMinHeadWidthMm && bottom <= kMaxBodyBottomMm;
}

}  // namespace dravenholt
