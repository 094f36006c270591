// Foreground extraction and connected components: turns one depth frame and the
// background into the candidate user regions of that frame.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace dravenholt {

// A horizontal run of foreground pixels of one surface in one row.
struct Run {
  uint32_t y = 0;
  uint32_t x0 = 0;         // first column
  uint32_t x1 = 0;         // one past the last column
  uint32_t candidate = 0;  // 0, or the index + 1 of the candidate it belongs to
  uint64_t depthSum = 0;   // mm, over the run's pixels
};

// One candidate region: a connected component large enough to be a person.
struct Candidate {
  uint32_t area = 0;      // pixels
  uint64_t depthSum = 0;  // mm, over the component's pixels
  uint32_t minX = 0;
  uint32_t minY = 0;
  uint32_t maxX = 0;  // inclusive
  uint32_t maxY = 0;
  uint64_t xSum = 0;
  uint64_t ySum = 0;
  double realSize = 0;  // area * z^2 with z its mean depth; compared between candidates
  bool person = false;  // large enough to be a person of its own

  uint32_t MeanDepth() const { return static_cast<uint32_t>(depthSum / area); }
};

// Foreground is every valid pixel nearer than its foreground limit (see
// BackgroundModel) that is not on the far side of a depth edge. Foreground pixels form 8-connected
// components whose neighbouring pixels are DepthContinuous; a component is a candidate when its
// real size reaches kMinPieceAreaMm2, and a person when it reaches
// kMinPersonAreaMm2; the kMaxCandidates largest are kept.
// Works on runs, so that the cost beyond one pass over the frame grows with
// the foreground only.
class Segmenter {
 public:
  // Sizes the buffers for width x height frames of a sensor with this focal
  // length (pixels); no allocation afterwards.
  void Reset(uint32_t width, uint32_t height, double focalLength);

  // Segments one frame of width * height depths (0 = invalid) against the
  // per-pixel foreground limits. Afterwards the accessors describe the frame
  // until the next call.
  void Segment(const uint16_t* depth, const uint16_t* foregroundLimits);

  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }

  // Every foreground run, row by row, left to right within a row.
  std::span<const Run> Runs() const { return {runs_.data(), runCount_}; }
  // The runs of row y.
  std::span<const Run> RowRuns(uint32_t y) const {
    return {runs_.data() + rowStarts_[y], rowStarts_[y + 1] - rowStarts_[y]};
  }
  // The runs of rows from..to (inclusive): a candidate's, from its minY to its
  // maxY, without walking the whole frame's.
  std::span<const Run> RowRuns(uint32_t from, uint32_t to) const {
    return {runs_.data() + rowStarts_[from], rowStarts_[to + 1] - rowStarts_[from]};
  }
  // Per pixel, 0 or the index + 1 of the candidate it belongs to.
  // Drawn only when asked for (seeded frames): most frames need none.
  const uint8_t* CandidateMap() const;
  // As CandidateMap at pixel (x, y); when that pixel is on no candidate, the
  // first candidate met along its row and column within kSeedReachPixels (a
  // point another analyzer placed on a user may fall on a hole of this
  // frame's depth or just beside its edge). 0 for a pixel outside the map.
  uint8_t CandidateNear(int32_t x, int32_t y) const;
  // Largest first.
  std::span<const Candidate> Candidates() const { return {candidates_.data(), candidateCount_}; }

 private:
  struct RankedComponent {
    double realSize = 0;
    uint32_t component = 0;
  };
  struct ComponentSums {
    uint32_t area = 0;
    uint64_t depthSum = 0;
  };

  uint32_t Find(uint32_t run);
  void Unite(uint32_t a, uint32_t b);
  void PadRow(uint32_t y, const uint16_t* source, uint16_t* padded) const;
  void FindRuns(uint32_t y, const uint16_t* depth, const uint16_t* foregroundLimits);
  void LinkRows(uint32_t y, const uint16_t* depth);
  bool Touch(const Run& below, const Run& above, const uint16_t* depth) const;
  void NumberComponents();
  void SelectCandidates();
  void DescribeCandidates();
  void DrawCandidateMap() const;

  uint32_t width_ = 0;
  uint32_t height_ = 0;
  double minPieceSize_ = 0;
  double minPersonSize_ = 0;
  uint32_t paddedWidth_ = 0;
  std::vector<uint16_t> paddedRows_;  // three rows of depth, see FindRuns
  std::vector<uint16_t> zeroRow_;
  std::vector<uint16_t> paddedLimits_;  // a row's last group
  std::vector<uint16_t> mask_;          // one row: all ones where foreground
  std::vector<Run> runs_;
  std::vector<uint32_t> parents_;    // union-find over runs; then each run's component
  std::vector<uint32_t> rowStarts_;  // height + 1 entries
  uint32_t runCount_ = 0;
  std::vector<ComponentSums> components_;  // per component number, from 1
  uint32_t componentCount_ = 0;
  std::vector<uint8_t> candidateOf_;  // per component: 0 or candidate index + 1
  mutable std::vector<uint8_t> candidateMap_;
  mutable bool mapDrawn_ = false;  // candidateMap_ holds this frame's candidates
  std::vector<Candidate> candidates_;
  uint32_t candidateCount_ = 0;
};

}  // namespace dravenholt
