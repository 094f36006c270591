/*
 * Sorts a region's pixels into bands of height above the floor and judges from the widths of those
 * bands whether the region is shaped like a person. The functions at the end walk a candidate's
 * runs, feed them row by row through AddRow and mark where the view or an occluder cuts the shape
 * off. The questions about top, head, shoulders, neck and door are then answered from the bands
 * alone, measured downwards from the highest well filled one. All pixels and cut marks must
 * therefore be in before the first question, and a reused profile must be cleared.
 */
#include "modules/dravenholt/shape_profile.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "modules/dravenholt/analysis_parameters.h"

namespace dravenholt {

namespace {

// A band counts from this many points on: single stray points are no top.
constexpr uint32_t kMinBandPoints = 3;

}  // namespace

// Leaves focal_ alone: AddRow sets it again before any new band can need it for a width.
void ShapeProfile::Clear() {
  bands_ = {};
  cutAtTop_ = false;
  cutAtSide_ = false;
}

// Points below the floor are dropped, and those above the last band's start are gathered in that
// band rather than lost.
void ShapeProfile::Add(uint32_t column, uint16_t depth, float heightMm) {
  if (heightMm < 0) return;
  const auto index = std::min(static_cast<uint32_t>(heightMm / kProfileBandMm), kBands - 1);
  Band& band = bands_[index];
  band.depthSum += depth;
  // The first point sets both columns: a minimum taken against the default 0 would stretch the
  // band to the image's left edge.
  if (band.count++ == 0) {
    band.minU = band.maxU = column;
    return;
  }
  band.minU = std::min(band.minU, column);
  band.maxU = std::max(band.maxU, column);
}

// Uses the same band index as Add, so that the ends of a row count at the heights of its pixels.
void ShapeProfile::AddEnd(float heightMm, bool attached) {
  if (heightMm < 0) return;
  Band& band = bands_[std::min(static_cast<uint32_t>(heightMm / kProfileBandMm), kBands - 1)];
  ++band.ends;
  band.attachedEnds += attached;
}

void ShapeProfile::AddRow(const uint16_t* depth, size_t row, uint32_t x0, uint32_t x1,
                          uint32_t width, const CameraModel& camera, const FloorModel& floor) {
  // BandWidthMm divides by this, so every row of one profile must come from the same camera.
  focal_ = static_cast<float>(camera.Focal());
  // As Add for each pixel, but neighbours mostly fall into one band: each
  // stretch of one band (its columns rising) is added to it at once.
  uint32_t open = kBands;  // none yet
  uint32_t stretchFrom = 0;
  uint32_t stretchTo = 0;
  uint32_t count = 0;
  uint64_t depthSum = 0;
  // Columns rise along a row, so a stretch's first and last columns are its extremes. The test for
  // an empty count also covers the time before the first stretch, when open is kBands, one past
  // the last band.
  const auto addStretch = [&] {
    if (count == 0) return;
    Band& band = bands_[open];
    band.depthSum += depthSum;
    band.minU = band.count == 0 ? stretchFrom : std::min(band.minU, stretchFrom);
    band.maxU = band.count == 0 ? stretchTo : std::max(band.maxU, stretchTo);
    band.count += count;
  };
  // Where each band starts, as Add's division rounds: a pixel within the
  // open band's heights needs no division.
  static const auto kBandStarts = [] {
    std::array<float, kBands + 1> starts{};
    for (uint32_t band = 1; band < kBands; ++band) {
      float start = static_cast<float>(band) * kProfileBandMm;
      // Multiplying and dividing floats can round differently. The start is lowered while the next
      // smaller float still divides into this band, so that comparing with it picks the same band
      // as the division. Band 0 keeps its start of 0.
      while (static_cast<uint32_t>(std::nextafter(start, 0.0f) / kProfileBandMm) >= band) {
        start = std::nextafter(start, 0.0f);
      }
      starts[band] = start;
    }
    // The last band has no upper limit, as the clamped index in Add gives it none.
    starts[kBands] = std::numeric_limits<float>::infinity();
    return starts;
  }();
  // An empty interval: the first pixel at or above the floor cannot lie in it and so opens a band.
  float openFrom = 0;
  float openTo = 0;
  for (uint32_t x = x0; x < x1; ++x) {
    const uint16_t z = depth[row + x];
    const float heightMm = floor.HeightAt(static_cast<uint32_t>(row + x), z);
    // A pixel below the floor does not close the stretch; the columns on both sides of it still
    // count as one extent.
    if (heightMm < 0) continue;
    if (heightMm < openFrom || heightMm >= openTo) {
      addStretch();
      open = std::min(static_cast<uint32_t>(heightMm / kProfileBandMm), kBands - 1);
      openFrom = kBandStarts[open];
      openTo = kBandStarts[open + 1];
      stretchFrom = x;
      count = 0;
      depthSum = 0;
    }
    stretchTo = x;
    ++count;
    depthSum += z;
  }
  // The last stretch has no following band change to add it.
  addStretch();
  // Two pixels out: the one just beside mixes both surfaces.
  const auto attached = [depth](size_t beside, uint16_t own) {
    // A missing depth counts as an edge, not as the same surface. The larger value is reduced by
    // the smaller, so the unsigned difference cannot wrap.
    const uint16_t z = depth[beside];
    return z != 0 && static_cast<uint32_t>(z > own ? z - own : own - z) <=
                         std::max(kMinAttachedMm, ForegroundMargin(own) / 2);
  };
  // The stretch must hold at least one pixel, or last would fall before first. The bounds below
  // keep both looks within the row: in a row 640 wide, an x1 of 638 reads column 639, while an x1
  // of 639 would already read the next row.
  const size_t first = row + x0;
  const size_t last = row + x1 - 1;
  AddEnd(floor.HeightAt(static_cast<uint32_t>(first), depth[first]),
         x0 >= 2 && attached(first - 2, depth[first]));
  AddEnd(floor.HeightAt(static_cast<uint32_t>(last), depth[last]),
         x1 + 1 < width && attached(last + 2, depth[last]));
}

// Gives -1 when no band has enough points, which TopMm turns into a height of 0.
int32_t ShapeProfile::TopBand() const {
  for (int32_t band = kBands - 1; band >= 0; --band) {
    if (bands_[band].count >= kMinBandPoints) return band;
  }
  return -1;
}

int32_t ShapeProfile::BottomBand() const {
  for (int32_t band = 0; band < static_cast<int32_t>(kBands); ++band) {
    if (bands_[band].count >= kMinBandPoints) return band;
  }
  return -1;
}

bool ShapeProfile::HeadAttached() const {
  const int32_t top = TopBand();
  // At least one band below the top is looked at, however low the top is.
  const auto headBands = static_cast<int32_t>(
      std::max(kProfileBandMm, TopMm() * kHeadToOfTop) / kProfileBandMm);
  uint32_t ends = 0;
  uint32_t attached = 0;
  for (int32_t band = std::max(0, top - headBands); band <= top; ++band) {
    ends += bands_[band].ends;
    attached += bands_[band].attachedEnds;
  }
  // Strictly more than the allowed share: were the divisor 4, 3 attached ends of 12 would leave
  // the head free and 4 would not. A head without any ends counts as free.
  return attached * kAttachedHeadDivisor > ends;
}

// The upper edge of the top band, hence the one added.
float ShapeProfile::TopMm() const { return static_cast<float>(TopBand() + 1) * kProfileBandMm; }

// The pinhole relation: 100 columns at a mean depth of 2320 mm and a focal length of 580 pixels
// are 400 mm wide. Negative bands are accepted, so callers may count down past the floor, but an
// index above the last band is not checked.
float ShapeProfile::BandWidthMm(int32_t band) const {
  if (band < 0 || bands_[band].count < kMinBandPoints) return -1;
  const Band& b = bands_[band];
  const auto meanDepth = static_cast<float>(b.depthSum / b.count);
  return static_cast<float>(b.maxU - b.minU + 1) * meanDepth / focal_;
}

float ShapeProfile::WidthMm(float belowTopFrom, float belowTopTo) const {
  const int32_t top = TopBand();
  float widest = 0;
  // The larger distance below the top gives the lower band, so the loop starts there. Sparse bands
  // return -1 and never beat the initial 0, which is the result when no band counts.
  for (int32_t band = top - static_cast<int32_t>(belowTopTo / kProfileBandMm);
       band <= top - static_cast<int32_t>(belowTopFrom / kProfileBandMm); ++band) {
    widest = std::max(widest, BandWidthMm(band));
  }
  return widest;
}

bool ShapeProfile::NeckUnder(float head) const {
  const int32_t top = TopBand();
  const float topMm = TopMm();
  float narrowest = head;
  float widest = 0;
  for (int32_t band = top - static_cast<int32_t>(topMm * kShouldersToOfTop / kProfileBandMm);
       band <= top - static_cast<int32_t>(topMm * kShouldersFromOfTop / kProfileBandMm); ++band) {
    const float width = BandWidthMm(band);
    // A sparse band's -1 would otherwise pass as the narrowest width and feign a neck.
    if (width < 0) continue;
    narrowest = std::min(narrowest, width);
    widest = std::max(widest, width);
  }
  return head >= kMinNeckedHeadMm && narrowest <= head * kMaxNeckToHead &&
         widest >= head * kMinBodyToHead;
}

// Without a usable band the columns come back reversed (UINT32_MAX and 0) with a depth of 0, so
// look at the depth before using them. The mean is taken over points, so fuller bands weigh more.
void ShapeProfile::Shoulders(uint32_t* fromColumn, uint32_t* toColumn, uint32_t* depth) const {
  const int32_t top = TopBand();
  const float topMm = TopMm();
  *fromColumn = UINT32_MAX;
  *toColumn = 0;
  uint64_t depthSum = 0;
  uint32_t count = 0;
  for (int32_t band = top - static_cast<int32_t>(topMm * kShouldersToOfTop / kProfileBandMm);
       band <= top - static_cast<int32_t>(topMm * kShouldersFromOfTop / kProfileBandMm); ++band) {
    if (band < 0 || bands_[band].count < kMinBandPoints) continue;
    *fromColumn = std::min(*fromColumn, bands_[band].minU);
    *toColumn = std::max(*toColumn, bands_[band].maxU);
    depthSum += bands_[band].depthSum;
    count += bands_[band].count;
  }
  *depth = count == 0 ? 0 : static_cast<uint32_t>(depthSum / count);
}

bool ShapeProfile::HeadAndShouldersInView() const {
  const float topMm = TopMm();
  const float shoulders = WidthMm(topMm * kShouldersFromOfTop, topMm * kShouldersToOfTop);
  // Cut at a side, the visible width is doubled before the comparison, so half the minimum is
  // enough.
  return !cutAtTop_ && shoulders * (cutAtSide_ ? 2 : 1) >= kMinShoulderWidthMm;
}

bool ShapeProfile::DoorLike() const {
  if (TopMm() < kMinDoorTopMm) return false;
  // The band widths from the bottom to the shoulders, as far as they are seen.
  const int32_t last =
      TopBand() - static_cast<int32_t>(TopMm() * kShouldersFromOfTop / kProfileBandMm);
  std::array<float, kBands> widths{};
  uint32_t count = 0;
  for (int32_t band = BottomBand(); band <= last; ++band) {
    const Band& b = bands_[band];
    if (b.count < kMinBandPoints) continue;
    const auto depth = static_cast<float>(b.depthSum / b.count);
    widths[count++] = static_cast<float>(b.maxU - b.minU + 1) * depth / focal_;
  }
  if (count < kMinDoorBands) return false;
  // The widths a tenth from either end: stray pixels at the edges widen a few
  // bands.
  std::sort(widths.begin(), widths.begin() + count);
  // With 25 bands, count / 10 is 2, so the sorted widths at 2 and 22 are compared and the two
  // extremes at each end are ignored.
  return widths[count / 10] >= widths[count - 1 - count / 10] * kMinDoorWidthRatio;
}

bool ShapeProfile::PersonLike() const {
  const int32_t top = TopBand();
  if (top < 0) return false;
  const float topMm = TopMm();
  // Both end bands count: from band 2 to band 16 are 15 bands.
  const float extentMm = static_cast<float>(top - BottomBand() + 1) * kProfileBandMm;
  if (topMm > kMaxPersonTopMm || extentMm < kMinPersonExtentMm || DoorLike()) return false;
  const float shoulders = WidthMm(topMm * kShouldersFromOfTop, topMm * kShouldersToOfTop);
  // The visible top is not the real one here, so this comes before the tests of minimum height and
  // head.
  if (cutAtTop_) return shoulders <= kMaxShoulderWidthMm;
  if (topMm < kMinPersonTopMm) return false;
  // Starts one band below the top, leaving out the crown; the maximum keeps the range from
  // becoming empty for low tops.
  const float head = WidthMm(kProfileBandMm, std::max(kProfileBandMm, topMm * kHeadToOfTop));
  // Seen from the side a head is nearly as wide as the body: tall shapes may
  // have a wider head for their shoulders.
  const float headToShoulders = topMm >= kTallTopMm ? kMaxTallHeadToShoulders : kMaxHeadToShoulders;
  if (head > kMaxHeadWidthMm || HeadAttached()) return false;
  // Cut at a side, at least half a narrow person's shoulders are in view (a
  // door seen edge on is a strip).
  if (cutAtSide_) {
    return shoulders * 2 >= kMinShoulderWidthMm &&
           (topMm >= kTallTopMm || head <= shoulders * kMaxHeadToShoulders);
  }
  // Either the shoulders fit and the head is narrow enough for them, or a shape below the tall
  // limit shows a neck.
  return (shoulders >= kMinShoulderWidthMm && shoulders <= kMaxShoulderWidthMm &&
          head <= shoulders * headToShoulders) ||
         (topMm < kTallTopMm && NeckUnder(head));
}

void ProfileCandidate(uint32_t candidate, const uint16_t* depth, const Segmenter& segmentation,
                      const CameraModel& camera, const FloorModel& floor, ShapeProfile* profile) {
  profile->Clear();
  const Candidate& box = segmentation.Candidates()[candidate];
  const uint32_t width = segmentation.Width();
  if (box.minY == 0) profile->SetCutAtTop();
  if (box.minX == 0 || box.maxX + 1 == width) profile->SetCutAtSide();
  // Rows that end beside something nearer: hidden in part behind it. The
  // first depth beyond missing ones tells: a projector's shadow lies between a
  // near occluder and what it hides.
  uint32_t rows = 0;
  uint32_t hidden = 0;
  const uint32_t shadowReach = width / kShadowReachDivisor;
  const auto nearer = [](const uint16_t* beside, uint32_t steps, int32_t step, uint16_t than) {
    for (uint32_t i = 0; i < steps; ++i, beside += step) {
      if (*beside != 0) return *beside + kOccluderMarginMm < than;
    }
    return false;
  };
  for (const Run& run : segmentation.RowRuns(box.minY, box.maxY)) {
    if (run.candidate != candidate + 1) continue;
    const size_t row = size_t{run.y} * width;
    // Counts runs, not image rows: a row the candidate crosses twice counts twice, in hidden too.
    ++rows;
    const uint16_t* line = depth + row;
    // The step counts end at the image's edge: an x0 of 5 starts at column 3 and has 4 columns
    // left, 3 to 0. A run hidden on both sides adds just one.
    hidden +=
        (run.x0 >= 2 &&
         nearer(line + run.x0 - 2, std::min(run.x0 - 1, shadowReach), -1, line[run.x0])) ||
        (run.x1 + 1 < width &&
         nearer(line + run.x1 + 1, std::min(width - run.x1 - 1, shadowReach), 1, line[run.x1 - 1]));
    profile->AddRow(depth, row, run.x0, run.x1, width, camera, floor);
  }
  if (hidden * kHiddenRowsDivisor >= rows) profile->SetCutAtSide();
}

bool OutsideLooksLikePerson(uint32_t candidate, uint32_t keepFrom, uint32_t keepTo,
                            const uint16_t* depth, const Segmenter& segmentation,
                            const CameraModel& camera, const FloorModel& floor) {
  ShapeProfile profile;
  const uint32_t width = segmentation.Width();
  const Candidate& box = segmentation.Candidates()[candidate];
  for (const Run& run : segmentation.RowRuns(box.minY, box.maxY)) {
    if (run.candidate != candidate + 1) continue;
    const size_t row = size_t{run.y} * width;
    if (run.y == 0) profile.SetCutAtTop();
    // The stretches left and right of the kept columns.
    const uint32_t leftEnd = std::min(run.x1, keepFrom);
    // For a run over columns 100 to 199 with 130 to 160 kept, this adds 100 to 129 and the second
    // call 161 to 199. Empty stretches are skipped because AddRow needs a pixel.
    if (run.x0 < leftEnd) profile.AddRow(depth, row, run.x0, leftEnd, width, camera, floor);
    const uint32_t rightStart = std::max(run.x0, keepTo + 1);
    if (rightStart < run.x1) profile.AddRow(depth, row, rightStart, run.x1, width, camera, floor);
  }
  // The split leaves the shoulders whole (it runs through the dip between
  // heads); only the image's edge cuts them.
  if ((box.minX == 0 && keepFrom > 0) || (box.maxX + 1 == width && keepTo + 1 < width)) {
    profile.SetCutAtSide();
  }
  return profile.TopMm() >= kTallTopMm || profile.HeadAndShouldersInView();
}

bool CandidateLooksLikePerson(uint32_t candidate, const uint16_t* depth,
                              const Segmenter& segmentation, const CameraModel& camera,
                              const FloorModel& floor) {
  if (!floor.Known()) return true;
  ShapeProfile profile;
  ProfileCandidate(candidate, depth, segmentation, camera, floor, &profile);
  return profile.PersonLike();
}

}  // namespace dravenholt
