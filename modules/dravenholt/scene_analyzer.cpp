#include "modules/dravenholt/scene_analyzer.h"

#include <algorithm>
#include <cstdlib>

#include "modules/dravenholt/shape_profile.h"

namespace dravenholt {

namespace {

// A seed point's cluster wider than this is a wall or furniture, not a user.
constexpr double kMaxSeededWidthMm = 1500;

}  // namespace

void SceneAnalyzer::Restart(const XnDepthIntrinsics& intrinsics) {
  camera_.Reset(intrinsics);
  const uint32_t width = intrinsics.xRes;
  const uint32_t height = intrinsics.yRes;
  floor_.Reset(camera_);
  background_.Reset(width * height);
  holes_.Reset(width, height);
  segmenter_.Reset(width, height, camera_.Focal());
  nearEdges_.Reset(width, height);
  tracker_.Reset(width, height, camera_.Focal());
  frame_ = 0;
  stillScanned_ = false;
}

void SceneAnalyzer::Seed(std::span<const SeedPoint> points) {
  seedCount_ = static_cast<uint32_t>(std::min<size_t>(points.size(), kMaxUsers));
  std::copy_n(points.begin(), seedCount_, seeds_.begin());
  tracker_.Seed(points);
}

const uint16_t* SceneAnalyzer::Analyze(uint32_t width, uint32_t height, const uint16_t* depth,
                                       const XnDepthIntrinsics& intrinsics) {
  if (width != camera_.Width() || height != camera_.Height() || !camera_.Same(intrinsics)) {
    Restart(intrinsics);
  }
  floor_.Update(depth, camera_);
  // The first frame is the background; people standing in it are found below.
  if (frame_ == 0) background_.Learn(depth, tracker_.Labels(), floor_.ClearLimits());
  // Clusters come from the bridged depth (wider gaps within the last frame's users),
  // the background learns the measured one.
  const uint16_t* bridged = holes_.Fill(depth, background_.ForegroundLimits(), tracker_.Labels());
  const bool seeded = tracker_.SeedPending();
  const bool scanDue = !stillScanned_ && floor_.Known() && frame_ < kStillScanEnd;
  if (scanDue || seeded) {
    stillScanned_ = stillScanned_ || scanDue;
    ReopenStillPeople(bridged, seeded);
  }
  if (frame_ == kNearEdgeScanFrame && floor_.Known()) ReopenStillPeopleBeforeWalls(bridged);
  ++frame_;
  segmenter_.Segment(bridged, background_.ForegroundLimits());
  const uint16_t* labels =
      tracker_.Track(bridged, segmenter_, {&camera_, &floor_, &background_});
  if (tracker_.GivenBack() != 0) {
    background_.Absorb(depth, labels, tracker_.GivenBack());
    tracker_.EraseGivenBack();
  }
  background_.Learn(depth, labels, floor_.ClearLimits());
  return labels;
}

bool SceneAnalyzer::UnderSeed(uint32_t candidate) const {
  for (uint32_t i = 0; i < seedCount_; ++i) {
    if (segmenter_.CandidateNear(seeds_[i].x, seeds_[i].y) == candidate + 1) return true;
  }
  return false;
}

bool SceneAnalyzer::MostlyForeground(uint32_t candidate, const uint16_t* depth) const {
  const uint16_t* limits = background_.ForegroundLimits();
  uint32_t foreground = 0;
  for (const Run& run : segmenter_.Runs()) {
    if (run.candidate != candidate + 1) continue;
    const size_t row = size_t{run.y} * camera_.Width();
    for (size_t i = row + run.x0; i < row + run.x1; ++i) foreground += depth[i] < limits[i];
  }
  return foreground * 2 > segmenter_.Candidates()[candidate].area;
}

// The surface behind pixels [x0, x1) of a row of a still person: of the depths
// just beside them, the nearest one clearly behind them (a guess too far would
// make the surface they reveal foreground); 0 (unknown) without one.
uint16_t SceneAnalyzer::SurfaceBehind(const uint16_t* row, uint32_t x0, uint32_t x1) const {
  uint16_t nearest = row[x0];
  for (uint32_t x = x0; x < x1; ++x) nearest = std::min(nearest, row[x] == 0 ? nearest : row[x]);
  const uint32_t behind = nearest + 2 * ForegroundMargin(nearest);
  uint16_t surface = 0;
  for (const uint16_t beside : {x0 >= 2 ? row[x0 - 2] : uint16_t{0},
                                x1 + 1 < camera_.Width() ? row[x1 + 1] : uint16_t{0}}) {
    if (beside > behind && (surface == 0 || beside < surface)) surface = beside;
  }
  return surface;
}

// Clusters clear of the floor that look like a person (or lie under a seed
// point) but are mostly in the background: the surface behind each row of
// them is guessed from beside it (SurfaceBehind), so that they become
// foreground. Of a person, only what lies within kReopenBesideMm of its
// shoulders sideways and kReopenDepthMm in depth is reopened (not the table
// they stand at), with the pixels without depth right beside it.
void SceneAnalyzer::ReopenStillPeople(const uint16_t* depth, bool seeded) {
  if (!floor_.Known()) return;
  segmenter_.Segment(depth, floor_.ClearLimits());
  ReopenCandidates(depth, depth, seeded);
}

// A person just before a wall joins it within the step tolerance: the
// clusters with the edges' far sides cut out, whose shapes end at the cuts.
// Looked for once people who walk from the start have left their first
// frame's place (they are foreground then, or users).
void SceneAnalyzer::ReopenStillPeopleBeforeWalls(const uint16_t* depth) {
  const uint16_t* cut = nearEdges_.Cut(depth);
  segmenter_.Segment(cut, floor_.ClearLimits());
  ReopenCandidates(cut, depth, false);
}

// Whether a candidate stands where it stood in the first frame: its depths
// differ from the background by the noise alone (someone who walks from the
// start, even slowly toward the sensor, differs by more, if within the margin).
bool SceneAnalyzer::StillSinceStart(uint32_t candidate, const uint16_t* depth) const {
  uint64_t difference = 0;
  uint32_t count = 0;
  for (const Run& run : segmenter_.Runs()) {
    if (run.candidate != candidate + 1) continue;
    const size_t row = size_t{run.y} * camera_.Width();
    for (size_t i = row + run.x0; i < row + run.x1; ++i) {
      const uint16_t background = background_.BackgroundAt(static_cast<uint32_t>(i));
      if (background == 0) continue;
      difference += static_cast<uint32_t>(std::abs(int32_t{background} - int32_t{depth[i]}));
      ++count;
    }
  }
  const uint32_t mean = segmenter_.Candidates()[candidate].MeanDepth();
  return count != 0 && difference * kStillSinceStartDivisor <= uint64_t{count} * ForegroundMargin(mean);
}

bool SceneAnalyzer::OnUsers(uint32_t candidate) const {
  const uint16_t* labels = tracker_.Labels();
  for (const Run& run : segmenter_.Runs()) {
    if (run.candidate != candidate + 1) continue;
    const size_t row = size_t{run.y} * camera_.Width();
    for (size_t i = row + run.x0; i < row + run.x1; ++i) {
      if (labels[i] != 0) return true;
    }
  }
  return false;
}

// Reopens the still people among the segmenter's candidates of `segmented`,
// with the surfaces behind them guessed from `depth`.
void SceneAnalyzer::ReopenCandidates(const uint16_t* segmented, const uint16_t* depth,
                                     bool seeded) {
  const auto candidates = segmenter_.Candidates();
  // Per candidate, the columns to reopen.
  struct Columns {
    uint32_t from = 1;
    uint32_t to = 0;  // inclusive; none while below from
    uint32_t depth = 0;  // of the shoulders; 0: any depth
  };
  std::array<Columns, kMaxCandidates> reopen{};
  bool any = false;
  ShapeProfile profile;
  for (uint32_t c = 0; c < candidates.size(); ++c) {
    const Candidate& candidate = candidates[c];
    if (MostlyForeground(c, depth) || (segmented != depth && (OnUsers(c) || !StillSinceStart(c, depth)))) continue;
    const double widthMm = static_cast<double>(candidate.maxX - candidate.minX + 1) *
                           candidate.MeanDepth() / camera_.Focal();
    if (seeded && UnderSeed(c) && widthMm <= kMaxSeededWidthMm) {
      reopen[c] = {candidate.minX, candidate.maxX, 0};
    } else if (candidate.person) {
      ProfileCandidate(c, segmented, segmenter_, camera_, floor_, &profile);
      // Only a head on a person's width of shoulders tells a still person
      // from a still thing.
      if (!profile.HeadAndShouldersInView() || !profile.PersonLike()) continue;
      uint32_t from = 0;
      uint32_t to = 0;
      uint32_t shouldersDepth = 0;
      profile.Shoulders(&from, &to, &shouldersDepth);
      const auto beside = static_cast<uint32_t>(kReopenBesideMm * camera_.Focal() /
                                                std::max<uint32_t>(shouldersDepth, 1));
      reopen[c] = {from > beside ? from - beside : 0, to + beside, shouldersDepth};
    } else {
      continue;
    }
    any = true;
  }
  if (!any) return;
  const uint32_t width = camera_.Width();
  const auto runs = segmenter_.Runs();
  for (size_t r = 0; r < runs.size(); ++r) {
    const Run& run = runs[r];
    if (run.candidate == 0) continue;
    // The cut leaves holes where a person's own depth steps by its noise: the
    // runs of one candidate in a row are reopened as one.
    uint32_t end = run.x1;
    while (segmented != depth && r + 1 < runs.size() && runs[r + 1].y == run.y &&
           runs[r + 1].candidate == run.candidate) {
      end = runs[++r].x1;
    }
    const Columns& within = reopen[run.candidate - 1];
    uint32_t x0 = std::max(run.x0, within.from);
    uint32_t x1 = std::min(end, within.to + 1);
    const uint16_t* row = depth + size_t{run.y} * width;
    // Not what stands well before or behind the shoulders (the table).
    const auto apart = [&within, row](uint32_t x) {
      return within.depth != 0 && (row[x] + kReopenDepthMm < within.depth ||
                                   row[x] > within.depth + kReopenDepthMm);
    };
    while (x0 < x1 && apart(x0)) ++x0;
    while (x1 > x0 && apart(x1 - 1)) --x1;
    if (x0 >= x1) continue;
    const uint16_t behind = SurfaceBehind(row, x0, x1);
    // Beside them, what has no depth yet (the shadow they cast) is behind them
    // too: what it shows once they have gone is revealed.
    while (x0 > within.from && row[x0 - 1] == 0) --x0;
    while (x1 < width && x1 <= within.to && row[x1] == 0) ++x1;
    const size_t start = size_t{run.y} * width;
    background_.Reopen(static_cast<uint32_t>(start + x0), static_cast<uint32_t>(start + x1),
                       behind, row + x0);
  }
}

}  // namespace dravenholt
