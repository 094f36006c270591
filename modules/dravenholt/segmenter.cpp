#include "modules/dravenholt/segmenter.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "modules/dravenholt/analysis_parameters.h"
#include "modules/dravenholt/pixel_lanes.h"

namespace dravenholt {

namespace {

using pixel_lanes::Any;
using pixel_lanes::FirstLane;
using pixel_lanes::kLaneCount;
using pixel_lanes::Lanes;
using pixel_lanes::Load;

// Per pixel of a row: background, or foreground that continues the surface
// of its left neighbour, or foreground that starts a run.
constexpr uint16_t kBackground = 0;
constexpr uint16_t kContinues = 1;
constexpr uint16_t kStarts = 3;

// Foreground is valid, nearer than its limit, and not on the far side of a
// depth edge (behind a 4-neighbour by more than the jump limit). The sensor
// mixes the two surfaces' depths into such pixels, so they would link surfaces
// that do not touch; the pixels are left out instead.
Lanes ForegroundLanes(const uint16_t* centre, const uint16_t* up, const uint16_t* down,
                      const uint16_t* limits) {
  const auto jumpAt = [](Lanes depth) {
    const Lanes steps = depth >> kDepthJumpStepBits;
    return steps * steps < kMinDepthJumpMm ? Lanes{} + kMinDepthJumpMm : steps * steps;
  };
  const Lanes depth = Load(centre);
  const auto nearer = (depth != 0) & (depth < Load(limits));
  // Most of a frame is background: no edges to look for there.
  if (!Any(nearer)) return Lanes{};
  const Lanes left = Load(centre - 1);
  const Lanes jump = jumpAt(depth);
  // A valid neighbour nearer than this lies across an edge.
  const Lanes reach = depth > jump ? depth - jump : Lanes{};
  const auto across = [reach](Lanes neighbour) { return (neighbour != 0) & (neighbour < reach); };
  const auto edge = across(left) | across(Load(centre + 1)) | across(Load(up)) | across(Load(down));
  const auto foreground = nearer & ~edge;
  const Lanes apart = depth > left ? depth - left : left - depth;
  const auto continues = apart <= jumpAt(depth < left ? depth : left);
  return foreground ? (continues ? Lanes{} + kContinues : Lanes{} + kStarts)
                    : Lanes{} + kBackground;
}

// The first of pixels [x, width) of a row of the mask that is not `value`;
// width without one.
uint32_t NextDiffering(const uint16_t* mask, uint32_t x, uint32_t width, uint16_t value) {
  while (x + kLaneCount <= width) {
    const auto differing = Load(mask + x) != value;
    if (Any(differing)) return x + FirstLane(differing);
    x += kLaneCount;
  }
  while (x < width && mask[x] == value) ++x;
  return x;
}

}  // namespace

void Segmenter::Reset(uint32_t width, uint32_t height, double focalLength) {
  width_ = width;
  height_ = height;
  const size_t pixels = size_t{width} * height;
  minPieceSize_ = kMinPieceAreaMm2 * focalLength * focalLength;
  minPersonSize_ = kMinPersonAreaMm2 * focalLength * focalLength;
  // A row holds at most (width + 1) / 2 runs.
  const size_t maxRuns = size_t{height} * ((width + 1) / 2);
  // Rows padded by one zero column on the left and whole lane groups on the right.
  const uint32_t laneWidth = (width + kLaneCount - 1) / kLaneCount * kLaneCount;
  paddedWidth_ = laneWidth + 2;
  paddedRows_.assign(size_t{paddedWidth_} * 3, 0);
  zeroRow_.assign(paddedWidth_, 0);
  paddedLimits_.assign(kLaneCount, 0);
  mask_.assign(laneWidth, 0);
  runs_.assign(maxRuns, Run{});
  parents_.assign(maxRuns, 0);
  rowStarts_.assign(size_t{height} + 1, 0);
  components_.assign(maxRuns + 1, ComponentSums{});
  candidateOf_.assign(maxRuns + 1, 0);
  candidateMap_.assign(pixels, 0);
  candidates_.assign(kMaxCandidates, Candidate{});
  runCount_ = 0;
  componentCount_ = 0;
  candidateCount_ = 0;
}

uint32_t Segmenter::Find(uint32_t run) {
  while (parents_[run] != run) {
    parents_[run] = parents_[parents_[run]];
    run = parents_[run];
  }
  return run;
}

void Segmenter::Unite(uint32_t a, uint32_t b) {
  const uint32_t rootA = Find(a);
  const uint32_t rootB = Find(b);
  // The smaller number stays the root, so a root precedes its members.
  if (rootA < rootB) {
    parents_[rootB] = rootA;
  } else if (rootB < rootA) {
    parents_[rootA] = rootB;
  }
}

void Segmenter::Segment(const uint16_t* depth, const uint16_t* foregroundLimits) {
  runCount_ = 0;
  for (uint32_t y = 0; y < height_; ++y) {
    rowStarts_[y] = runCount_;
    FindRuns(y, depth, foregroundLimits);
    if (y > 0) LinkRows(y, depth);
  }
  rowStarts_[height_] = runCount_;
  NumberComponents();
  SelectCandidates();
  DescribeCandidates();
}

uint8_t Segmenter::CandidateNear(int32_t x, int32_t y) const {
  const auto inside = [this](int32_t px, int32_t py) {
    return px >= 0 && py >= 0 && static_cast<uint32_t>(px) < width_ &&
           static_cast<uint32_t>(py) < height_;
  };
  const uint8_t* map = CandidateMap();
  const auto at = [&](int32_t px, int32_t py) -> uint8_t {
    return inside(px, py) ? map[size_t{width_} * py + px] : 0;
  };
  if (!inside(x, y)) return 0;
  for (int32_t step = 0; step <= kSeedReachPixels; ++step) {
    for (const uint8_t candidate :
         {at(x - step, y), at(x + step, y), at(x, y - step), at(x, y + step)}) {
      if (candidate != 0) return candidate;
    }
  }
  return 0;
}

void Segmenter::PadRow(uint32_t y, const uint16_t* source, uint16_t* padded) const {
  std::memcpy(padded + 1, source + size_t{y} * width_, width_ * sizeof(uint16_t));
}

void Segmenter::FindRuns(uint32_t y, const uint16_t* depth, const uint16_t* foregroundLimits) {
  // Rows y - 1, y and y + 1, each with a zero column on both sides (rows
  // outside the frame are all zero: no neighbour there).
  const auto rowBuffer = [this](uint32_t row) {
    return paddedRows_.data() + (row % 3) * paddedWidth_;
  };
  if (y == 0) {
    PadRow(0, depth, rowBuffer(0));
    if (height_ > 1) PadRow(1, depth, rowBuffer(1));
  } else if (y + 1 < height_) {
    PadRow(y + 1, depth, rowBuffer(y + 1));
  }
  const uint16_t* centre = rowBuffer(y) + 1;
  const uint16_t* up = y > 0 ? rowBuffer(y - 1) + 1 : zeroRow_.data() + 1;
  const uint16_t* down = y + 1 < height_ ? rowBuffer(y + 1) + 1 : zeroRow_.data() + 1;
  // The limits straight from the frame but for a last group that reaches
  // beyond the row, which takes them from a copy padded with zeros.
  const uint16_t* limits = foregroundLimits + size_t{y} * width_;
  const uint32_t whole = width_ / kLaneCount * kLaneCount;
  if (whole < width_) {
    std::memcpy(paddedLimits_.data(), limits + whole, (width_ - whole) * sizeof(uint16_t));
  }
  uint16_t* mask = mask_.data();
  for (uint32_t x = 0; x < width_; x += kLaneCount) {
    const uint16_t* groupLimits = x < whole ? limits + x : paddedLimits_.data();
    const Lanes foreground = ForegroundLanes(centre + x, up + x, down + x, groupLimits);
    std::memcpy(mask + x, &foreground, sizeof(foreground));
  }

  const uint16_t* row = depth + size_t{y} * width_;
  uint32_t x = 0;
  while (x < width_) {
    // Background is skipped eight pixels at a time, a run's inside too; the
    // pixel that ends either is found from the lanes where eight remain.
    x = NextDiffering(mask, x, width_, kBackground);
    if (x == width_) break;
    // mask[start] is either: it starts after background or after another surface.
    const uint32_t start = x++;
    x = NextDiffering(mask, x, width_, kContinues);
    uint32_t depthSum = 0;
    for (uint32_t i = start; i < x; ++i) depthSum += row[i];
    runs_[runCount_] = {y, start, x, 0, depthSum};
    parents_[runCount_] = runCount_;
    ++runCount_;
  }
}

// Whether two runs of neighbouring rows have 8-neighbouring pixels on one surface.
bool Segmenter::Touch(const Run& below, const Run& above, const uint16_t* depth) const {
  const uint16_t* rowBelow = depth + size_t{below.y} * width_;
  const uint16_t* rowAbove = depth + size_t{above.y} * width_;
  const uint32_t first = std::max(below.x0, above.x0 == 0 ? 0 : above.x0 - 1);
  const uint32_t last = std::min(below.x1, above.x1 + 1);  // one past
  for (uint32_t x = first; x < last; ++x) {
    const uint32_t from = std::max(above.x0, x == 0 ? 0 : x - 1);
    const uint32_t to = std::min(above.x1, x + 2);
    for (uint32_t ax = from; ax < to; ++ax) {
      if (DepthContinuous(rowBelow[x], rowAbove[ax])) return true;
    }
  }
  return false;
}

void Segmenter::LinkRows(uint32_t y, const uint16_t* depth) {
  uint32_t above = rowStarts_[y - 1];
  const uint32_t aboveEnd = rowStarts_[y];
  for (uint32_t run = rowStarts_[y]; run < runCount_; ++run) {
    const Run& current = runs_[run];
    // Runs above that end left of this one's left neighbour touch no later run either.
    while (above < aboveEnd && runs_[above].x1 < current.x0) ++above;
    for (uint32_t other = above; other < aboveEnd && runs_[other].x0 <= current.x1; ++other) {
      if (Find(run) != Find(other) && Touch(current, runs_[other], depth)) Unite(run, other);
    }
  }
}

void Segmenter::NumberComponents() {
  // Roots precede their members, so one ascending sweep numbers every set;
  // parents_ then holds each run's component number.
  componentCount_ = 0;
  for (uint32_t run = 0; run < runCount_; ++run) {
    if (parents_[run] == run) {
      parents_[run] = ++componentCount_;
      components_[componentCount_] = ComponentSums{};
    } else {
      parents_[run] = parents_[parents_[run]];
    }
    ComponentSums& sums = components_[parents_[run]];
    sums.area += runs_[run].x1 - runs_[run].x0;
    sums.depthSum += runs_[run].depthSum;
  }
}

void Segmenter::SelectCandidates() {
  // The largest first; the smallest falls off a full list.
  std::array<RankedComponent, kMaxCandidates> ranked;
  candidateCount_ = 0;
  for (uint32_t component = 1; component <= componentCount_; ++component) {
    candidateOf_[component] = 0;
    const auto depthSum = static_cast<double>(components_[component].depthSum);
    const double realSize = depthSum * depthSum / components_[component].area;
    if (realSize < minPieceSize_) continue;
    if (candidateCount_ == kMaxCandidates && realSize <= ranked[kMaxCandidates - 1].realSize) {
      continue;
    }
    uint32_t slot = std::min(candidateCount_, kMaxCandidates - 1);
    while (slot > 0 && ranked[slot - 1].realSize < realSize) {
      ranked[slot] = ranked[slot - 1];
      --slot;
    }
    ranked[slot] = {realSize, component};
    candidateCount_ = std::min(candidateCount_ + 1, kMaxCandidates);
  }
  for (uint32_t index = 0; index < candidateCount_; ++index) {
    const uint32_t component = ranked[index].component;
    candidateOf_[component] = static_cast<uint8_t>(index + 1);
    Candidate& candidate = candidates_[index];
    candidate = Candidate{};
    candidate.area = components_[component].area;
    candidate.depthSum = components_[component].depthSum;
    candidate.minX = width_;
    candidate.minY = height_;
    candidate.realSize = ranked[index].realSize;
    candidate.person = candidate.realSize >= minPersonSize_;
  }
}

void Segmenter::DescribeCandidates() {
  mapDrawn_ = false;
  for (uint32_t index = 0; index < runCount_; ++index) {
    Run& run = runs_[index];
    run.candidate = candidateOf_[parents_[index]];
    if (run.candidate == 0) continue;
    Candidate& stats = candidates_[run.candidate - 1];
    const uint32_t length = run.x1 - run.x0;
    stats.minX = std::min(stats.minX, run.x0);
    stats.maxX = std::max(stats.maxX, run.x1 - 1);
    stats.minY = std::min(stats.minY, run.y);
    stats.maxY = run.y;
    stats.xSum += (uint64_t{run.x0} + run.x1 - 1) * length / 2;
    stats.ySum += uint64_t{run.y} * length;
  }
}

const uint8_t* Segmenter::CandidateMap() const {
  if (!mapDrawn_) DrawCandidateMap();
  return candidateMap_.data();
}

void Segmenter::DrawCandidateMap() const {
  std::memset(candidateMap_.data(), 0, candidateMap_.size());
  for (const Run& run : Runs()) {
    if (run.candidate == 0) continue;
    std::memset(candidateMap_.data() + size_t{run.y} * width_ + run.x0,
                static_cast<int>(run.candidate), run.x1 - run.x0);
  }
  mapDrawn_ = true;
}

}  // namespace dravenholt
