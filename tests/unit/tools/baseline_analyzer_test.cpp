// The baseline analyzer on a tiny room: nothing while it learns, the median
// as background, the margin, components and labels that follow them.
#include <gtest/gtest.h>

#include <vector>

#include "tools/baseline_analyzer.h"
#include "tools/evaluate_score.h"

namespace {

using corvessa::tools::BaselineAnalyzer;
using corvessa::tools::SequenceScore;

constexpr uint32_t kWidth = 80;  // components count from 4 pixels
constexpr uint32_t kHeight = 60;
constexpr uint16_t kWall = 3000;  // margin there: 60 + 90 mm

struct Rect {
  uint32_t x0, y0, x1, y1;
};

void Fill(std::vector<uint16_t>& map, const Rect& r, uint16_t value) {
  for (uint32_t y = r.y0; y < r.y1; ++y) {
    for (uint32_t x = r.x0; x < r.x1; ++x) map[y * kWidth + x] = value;
  }
}

// Labels inside `r`, all one value; 0 when they differ.
uint16_t LabelOf(const std::vector<uint16_t>& labels, const Rect& r) {
  const uint16_t first = labels[r.y0 * kWidth + r.x0];
  for (uint32_t y = r.y0; y < r.y1; ++y) {
    for (uint32_t x = r.x0; x < r.x1; ++x) {
      if (labels[y * kWidth + x] != first) return 0;
    }
  }
  return first;
}

size_t Labelled(const std::vector<uint16_t>& labels) {
  size_t count = 0;
  for (const uint16_t label : labels) count += label != 0;
  return count;
}

class BaselineAnalyzerTest : public ::testing::Test {
 protected:
  // 30 frames of the wall; a few of them with wrong or missing depth that
  // the median must not take.
  void LearnTheWall() {
    for (uint32_t frame = 0; frame < BaselineAnalyzer::kBackgroundFrames; ++frame) {
      std::vector<uint16_t> depth(kWidth * kHeight, kWall);
      if (frame % 5 == 0) Fill(depth, {0, 0, kWidth, 5}, 0);
      if (frame % 7 == 0) Fill(depth, {0, 25, kWidth, kHeight}, 500);
      EXPECT_EQ(Labelled(baseline.Update(kWidth, kHeight, depth.data())), 0u) << frame;
    }
  }

  BaselineAnalyzer baseline;
};

TEST_F(BaselineAnalyzerTest, LabelsNearerBlobsAndKeepsTheirLabelsAsTheyMove) {
  LearnTheWall();
  std::vector<uint16_t> depth(kWidth * kHeight, kWall);
  EXPECT_EQ(Labelled(baseline.Update(kWidth, kHeight, depth.data())), 0u)
      << "the samples without depth and the rare near ones moved the background";

  // Within the margin, without depth, or speckle: not a user.
  Fill(depth, {0, 0, 10, 10}, kWall - 140);
  Fill(depth, {10, 0, 20, 10}, 0);
  Fill(depth, {30, 0, 31, 1}, 1000);
  EXPECT_EQ(Labelled(baseline.Update(kWidth, kHeight, depth.data())), 0u);

  // A large and a small blob: the larger one gets label 1.
  depth.assign(kWidth * kHeight, kWall);
  Fill(depth, {5, 10, 10, 20}, 2000);
  Fill(depth, {20, 10, 30, 25}, 2500);
  const std::vector<uint16_t> first = baseline.Update(kWidth, kHeight, depth.data());
  EXPECT_EQ(LabelOf(first, {20, 10, 30, 25}), 1);
  EXPECT_EQ(LabelOf(first, {5, 10, 10, 20}), 2);
  EXPECT_EQ(Labelled(first), 50u + 150u);

  // Both move by two pixels and the small one grows past the other: the
  // labels follow the overlap, not the size.
  depth.assign(kWidth * kHeight, kWall);
  Fill(depth, {7, 5, 19, 25}, 2000);
  Fill(depth, {22, 10, 32, 25}, 2500);
  const std::vector<uint16_t> moved = baseline.Update(kWidth, kHeight, depth.data());
  EXPECT_EQ(LabelOf(moved, {22, 10, 32, 25}), 1);
  EXPECT_EQ(LabelOf(moved, {7, 5, 19, 25}), 2);

  // The first blob leaves; a new one elsewhere does not inherit its label.
  depth.assign(kWidth * kHeight, kWall);
  Fill(depth, {7, 5, 19, 25}, 2000);
  Fill(depth, {33, 0, 40, 10}, 1500);
  const std::vector<uint16_t> replaced = baseline.Update(kWidth, kHeight, depth.data());
  EXPECT_EQ(LabelOf(replaced, {7, 5, 19, 25}), 2);
  EXPECT_EQ(LabelOf(replaced, {33, 0, 40, 10}), 3);
}

TEST_F(BaselineAnalyzerTest, ScoresPerfectlyOnAPersonWhoWalksInAfterTheBackground) {
  SequenceScore score;
  const std::vector<uint16_t> roomTruth(kWidth * kHeight, 0);
  for (uint32_t frame = 0; frame < BaselineAnalyzer::kBackgroundFrames; ++frame) {
    const std::vector<uint16_t> depth(kWidth * kHeight, kWall);
    score.AddFrame({kWidth, kHeight, depth.data(), roomTruth.data(),
                    baseline.Update(kWidth, kHeight, depth.data()).data()});
  }
  for (uint32_t step = 0; step < 10; ++step) {
    std::vector<uint16_t> depth(kWidth * kHeight, kWall);
    std::vector<uint16_t> truth(kWidth * kHeight, 0);
    const Rect body{step, 5, step + 8, 28};
    Fill(depth, body, 2200);
    Fill(truth, body, 4);
    score.AddFrame({kWidth, kHeight, depth.data(), truth.data(),
                    baseline.Update(kWidth, kHeight, depth.data()).data()});
  }
  EXPECT_EQ(score.Totals().personFrames, 10u);
  EXPECT_EQ(score.Totals().matches, 10u);
  EXPECT_DOUBLE_EQ(*score.Totals().Mota(), 1.0);
  EXPECT_DOUBLE_EQ(*score.Totals().MeanIou(), 1.0);
}

}  // namespace
