#include "modules/dravenholt/scene_analyzer.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "tests/unit/modules/depth_canvas.h"

namespace dravenholt {
namespace {

using testing::Box;
using testing::DepthCanvas;
using testing::Intrinsics;

constexpr uint32_t kWidth = 160;
constexpr uint32_t kHeight = 120;
constexpr uint16_t kWall = 4000;
const XnDepthIntrinsics kIntrinsics = Intrinsics(kWidth, kHeight);

// An analyzer that has seen the empty room once.
class SceneAnalyzerTest : public ::testing::Test {
 protected:
  SceneAnalyzerTest() : frame_(kWidth, kHeight, kWall) { Analyze({}); }

  const uint16_t* Analyze(std::initializer_list<Box> boxes) {
    labels_ = analyzer_.Analyze(kWidth, kHeight, frame_.Draw(boxes).Data(), kIntrinsics);
    return labels_;
  }
  uint16_t LabelAt(uint32_t x, uint32_t y) const { return labels_[y * kWidth + x]; }
  uint16_t LabelOf(const Box& box) const {
    return LabelAt(box.x + box.width / 2, box.y + box.height / 2);
  }
  // How many pixels carry each label.
  std::map<uint16_t, uint32_t> Areas() const {
    std::map<uint16_t, uint32_t> areas;
    for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
      if (labels_[i] != 0) ++areas[labels_[i]];
    }
    return areas;
  }

  DepthCanvas frame_;
  SceneAnalyzer analyzer_;
  const uint16_t* labels_ = nullptr;
};

// Boxes shifted sideways, for walking people.
Box Moved(Box box, int dx) {
  box.x = static_cast<uint32_t>(static_cast<int>(box.x) + dx);
  return box;
}

const Box kA{10, 20, 24, 80, 2500};
const Box kB{70, 30, 20, 70, 2500};
const Box kC{120, 40, 16, 60, 2500};

TEST_F(SceneAnalyzerTest, MapHasTheFrameSizeAndOnlyUserPixelsLabelled) {
  Analyze({kA});
  EXPECT_EQ(LabelOf(kA), 1);
  EXPECT_EQ(Areas(), (std::map<uint16_t, uint32_t>{{1, kA.width * kA.height}}));
  EXPECT_EQ(LabelAt(kA.x - 1, kA.y), 0);
  EXPECT_EQ(LabelAt(kWidth - 1, kHeight - 1), 0);
}

TEST_F(SceneAnalyzerTest, WalkingUsersKeepTheirLabels) {
  Analyze({kA, kB});
  const uint16_t a = LabelOf(kA);
  const uint16_t b = LabelOf(kB);
  EXPECT_EQ(a, 1) << "the larger user first";
  EXPECT_EQ(b, 2);
  for (int step = 1; step <= 20; ++step) {
    const Box walkingA = Moved(kA, step);
    const Box walkingB = Moved(kB, 2 * step);
    Analyze({walkingA, walkingB});
    ASSERT_EQ(LabelOf(walkingA), a) << "step " << step;
    ASSERT_EQ(LabelOf(walkingB), b) << "step " << step;
  }
}

TEST_F(SceneAnalyzerTest, NewUserTakesTheLowestFreeLabel) {
  Analyze({kA});
  Analyze({kA, kB});
  Analyze({kA, kB, kC});
  EXPECT_EQ(LabelOf(kC), 3);
  // A leaves; while its label is held, a newcomer takes 4.
  for (uint32_t frame = 0; frame < kLostFrames - 1; ++frame) Analyze({kB, kC});
  const Box newcomer{95, 2, 20, 24, 2000};  // far from where A was
  Analyze({kB, kC, newcomer});
  EXPECT_EQ(LabelOf(newcomer), 4);
}

// A user unseen for fewer than kLostFrames frames comes back with its label;
// after that its label is free. Label 1 is free all along (its user left), so
// a user that lost its label comes back as 1.
TEST_F(SceneAnalyzerTest, LabelIsHeldForAShortAbsenceOnly) {
  struct Case {
    uint32_t framesAway;
    uint16_t labelAfter;
  };
  for (const Case c : {Case{1, 2}, Case{kLostFrames - 1, 2}, Case{kLostFrames, 1}}) {
    SceneAnalyzer analyzer;
    const auto analyze = [&](std::initializer_list<Box> boxes) {
      labels_ = analyzer.Analyze(kWidth, kHeight, frame_.Draw(boxes).Data(), kIntrinsics);
    };
    analyze({});
    analyze({kA, kB});
    for (uint32_t frame = 0; frame < 10; ++frame) analyze({kB});
    for (uint32_t frame = 0; frame < c.framesAway; ++frame) analyze({});
    const Box back = Moved(kB, 3);
    analyze({back});
    EXPECT_EQ(LabelOf(back), c.labelAfter) << c.framesAway << " frames away";
  }
}

TEST_F(SceneAnalyzerTest, TouchingUsersAreKeptApart) {
  Box left{30, 20, 24, 80, 2500};
  Box right{110, 20, 24, 80, 2500};
  Analyze({left, right});
  ASSERT_EQ(LabelOf(left), 1);
  ASSERT_EQ(LabelOf(right), 2);
  // They meet, stay together for a while (one component), and part again.
  for (int step = 0; step < 40; ++step) {
    const int direction = step < 20 ? 1 : -1;
    if (right.x > left.x + left.width || direction < 0) {
      left = Moved(left, 2 * direction);
      right = Moved(right, -2 * direction);
    }
    Analyze({left, right});
    ASSERT_EQ(LabelAt(left.x + 2, 60), 1) << "step " << step;
    ASSERT_EQ(LabelAt(right.x + right.width - 3, 60), 2) << "step " << step;
    const auto areas = Areas();
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_NEAR(areas.at(1), left.width * left.height, 2 * left.height) << "step " << step;
  }
}

TEST_F(SceneAnalyzerTest, UserPassingBehindAnotherKeepsItsLabel) {
  const Box behind{60, 30, 16, 60, 3200};
  Box front{10, 20, 30, 90, 2000};
  Analyze({behind, front});
  ASSERT_EQ(LabelOf(front), 1);
  ASSERT_EQ(LabelOf(behind), 2);
  // The front user walks across, hiding the one behind completely for a few frames.
  for (int step = 0; step < 35; ++step) {
    front = Moved(front, 3);
    Analyze({behind, front});
    ASSERT_EQ(LabelOf(front), 1) << "step " << step;
  }
  EXPECT_EQ(LabelOf(behind), 2);
  EXPECT_EQ(Areas().size(), 2u);
}

TEST_F(SceneAnalyzerTest, PiecesOfOneUserShareItsLabel) {
  const Box person{40, 20, 40, 80, 2500};
  Analyze({person});
  // A thin pole in front cuts the user in two; the pole itself is too small.
  const Box pole{58, 0, 4, kHeight, 1000};
  Analyze({person, pole});
  EXPECT_EQ(LabelAt(45, 60), 1);
  EXPECT_EQ(LabelAt(75, 60), 1);
  EXPECT_EQ(LabelAt(59, 60), 0);
  // The columns beside the pole are the far side of its edges: left out.
  EXPECT_EQ(Areas(), (std::map<uint16_t, uint32_t>{{1, (person.width - 4 - 2) * person.height}}));
}

TEST_F(SceneAnalyzerTest, SmallPieceOfAKnownUserKeepsItsLabelAndASmallNewThingTakesNone) {
  Analyze({{40, 20, 30, 80, 2500}});
  // The arm comes apart from the body, and a hand-sized thing shows up elsewhere.
  const Box arm{66, 40, 4, 30, 2500};
  const Box thing{130, 10, 8, 8, 2000};
  Analyze({{40, 20, 24, 80, 2500}, arm, thing});
  EXPECT_EQ(LabelAt(50, 50), 1);
  EXPECT_EQ(LabelOf(arm), 1);
  EXPECT_EQ(LabelOf(thing), 0);
}

TEST_F(SceneAnalyzerTest, StackedPiecesOfANewUserShareOneLabel) {
  // Body and legs seen apart, as behind a table.
  const Box body{60, 20, 24, 40, 2500};
  const Box legs{62, 70, 20, 30, 2500};
  Analyze({body, legs});
  EXPECT_EQ(LabelOf(body), 1);
  EXPECT_EQ(LabelOf(legs), 1);
  EXPECT_EQ(Areas().size(), 1u);
}

// Someone stepping out from behind touches a user: one component, but a
// person's worth of it lies beyond where that user was.
TEST_F(SceneAnalyzerTest, NewcomerTouchingAUserGetsItsOwnLabel) {
  // Each about half a metre wide at 2.5 m.
  const Box a{40, 20, 30, 80, 2500};
  for (int frame = 0; frame < 3; ++frame) Analyze({a});
  Box b{a.x + a.width, 25, 28, 70, 2500};
  Analyze({a, b});
  EXPECT_EQ(LabelOf(a), 1);
  EXPECT_EQ(LabelAt(b.x + b.width - 3, 60), 2);
  for (int step = 1; step <= 10; ++step) {
    b = Moved(b, 1);
    Analyze({a, b});
    ASSERT_EQ(LabelOf(a), 1) << "step " << step;
    ASSERT_EQ(LabelAt(b.x + b.width - 3, 60), 2) << "step " << step;
  }
}

TEST_F(SceneAnalyzerTest, AtMostNineUsersTheLargestFirst) {
  frame_.Draw({});
  std::vector<Box> boxes;
  for (uint32_t k = 0; k < 10; ++k) {
    boxes.push_back({2 + 16 * k, 10, 12, 40 + 4 * k, 3000});
    frame_.Add(boxes.back());
  }
  labels_ = analyzer_.Analyze(kWidth, kHeight, frame_.Data(), kIntrinsics);
  EXPECT_EQ(LabelOf(boxes[0]), 0) << "the smallest is left out";
  for (uint32_t k = 1; k < 10; ++k) EXPECT_EQ(LabelOf(boxes[k]), 10 - k);
}

TEST_F(SceneAnalyzerTest, InvalidRunsInsideAUserJoinIt) {
  Box person{40, 20, 40, 80, 2500};
  Analyze({person});
  // Within the user's last pixels, gaps up to kMaxUserBridgedPx are bridged
  // for segmentation (dark clothes) and so join it too.
  frame_.Draw({person,
               {50, 30, kMaxHoleRunPx, 10, 0},
               {50, 50, kMaxUserBridgedPx + 1, kMaxUserBridgedPx + 1, 0},
               {person.x + person.width, 70, 5, 10, 0},
               {50, 85, kMaxUserBridgedPx, 10, 0}});
  labels_ = analyzer_.Analyze(kWidth, kHeight, frame_.Data(), kIntrinsics);
  EXPECT_EQ(LabelAt(50, 35), 1);
  EXPECT_EQ(LabelAt(50 + kMaxHoleRunPx - 1, 35), 1);
  EXPECT_EQ(LabelAt(50 + kMaxUserBridgedPx - 1, 90), 1) << "a wider gap inside the user";
  EXPECT_EQ(LabelAt(50, 55), 0) << "too long a run";
  EXPECT_EQ(LabelAt(person.x + person.width, 75), 0) << "a run beside the user";
}

TEST_F(SceneAnalyzerTest, NewFrameSizeStartsAfresh) {
  Analyze({kA});
  DepthCanvas small(40, 30, kWall);
  small.Add({5, 5, 20, 20, 2000});
  const uint16_t* labels = analyzer_.Analyze(40, 30, small.Data(), Intrinsics(40, 30));
  // A new model takes the first frame as background.
  for (uint32_t i = 0; i < 40 * 30; ++i) ASSERT_EQ(labels[i], 0);
  // The wall it hid is taken once it has held.
  for (uint32_t frame = 0; frame < kRevealFrames; ++frame) {
    labels = analyzer_.Analyze(40, 30, DepthCanvas(40, 30, kWall).Data(), Intrinsics(40, 30));
  }
  labels = analyzer_.Analyze(40, 30, small.Data(), Intrinsics(40, 30));
  EXPECT_EQ(labels[15 * 40 + 15], 1);
}

// Users appear as C, B, A, so that tracking gives C 1, B 2, A 3, and size order
// (A > B > C) would give A 1, B 2, C 3: a seed is seen to override both.
class SeedTest : public SceneAnalyzerTest {
 protected:
  SeedTest() {
    Analyze({kC});
    Analyze({kC, kB});
    Analyze({kC, kB, kA});
  }
  static SeedPoint On(const Box& box) {
    return {static_cast<int32_t>(box.x + box.width / 2), static_cast<int32_t>(box.y + 5)};
  }
  // Two pixels left of the box: where another analyzer's map may have had
  // the user, or a hole of this frame's depth.
  static SeedPoint Beside(const Box& box) {
    return {static_cast<int32_t>(box.x) - 2, static_cast<int32_t>(box.y + 5)};
  }
  std::vector<uint16_t> LabelsOfABC() const { return {LabelOf(kA), LabelOf(kB), LabelOf(kC)}; }
};

TEST_F(SeedTest, TrackingBeforeSeeding) {
  EXPECT_EQ(LabelsOfABC(), (std::vector<uint16_t>{3, 2, 1}));
}

TEST_F(SeedTest, UserUnderPointITakesLabelIPlusOne) {
  struct Case {
    const char* name;
    std::vector<SeedPoint> points;
    std::vector<uint16_t> labelsOfABC;
  };
  const int32_t w = kWidth;
  const int32_t h = kHeight;
  const Case cases[] = {
      {"in order", {On(kC), On(kA), On(kB)}, {2, 3, 1}},
      {"just beside the users", {Beside(kC), Beside(kA), On(kB)}, {2, 3, 1}},
      {"outside the map", {{-1, 40}, On(kA), {w, 40}, {40, h}, On(kC), {40, -7}}, {2, 1, 5}},
      {"on no user", {{0, 0}, On(kC)}, {1, 3, 2}},
      {"no points", {}, {1, 2, 3}},
      {"repeated", {On(kB), On(kB), On(kA)}, {3, 1, 2}},
  };
  for (const Case& c : cases) {
    analyzer_.Seed(c.points);
    Analyze({kC, kB, kA});
    EXPECT_EQ(LabelsOfABC(), c.labelsOfABC) << c.name;
    // And the labels stay.
    for (int step = 1; step <= 5; ++step) Analyze({Moved(kC, step), Moved(kB, step), kA});
    Analyze({kC, kB, kA});
    EXPECT_EQ(LabelsOfABC(), c.labelsOfABC) << c.name << ", later";
  }
}

// A body seen in two halves (a row of missing depth across it), the point on
// the smaller one: the whole takes the point's label, not the one its larger
// half would get afresh.
TEST_F(SeedTest, APointOnTheSmallerHalfOfABodyLabelsTheWhole) {
  const Box upper{42, 20, 22, 25, 2500};
  const Box lower{42, 47, 22, 53, 2500};
  analyzer_.Seed(std::vector<SeedPoint>{On(upper)});
  Analyze({kC, kB, kA, upper, lower});
  EXPECT_EQ(LabelOf(upper), 1);
  EXPECT_EQ(LabelOf(lower), 1);
}

TEST_F(SeedTest, OnlyNineLabels) {
  std::vector<SeedPoint> points(9, SeedPoint{0, 0});
  points.push_back(On(kA));
  analyzer_.Seed(points);
  Analyze({kC, kB, kA});
  EXPECT_EQ(LabelsOfABC(), (std::vector<uint16_t>{1, 2, 3}))
      << "a tenth point would give label 10: ignored";
}

TEST_F(SeedTest, TwoPointsOnTouchingUsersSplitThem) {
  const Box left{40, 20, 24, 80, 2500};
  const Box right{64, 20, 24, 80, 2500};
  analyzer_.Seed(std::vector<SeedPoint>{On(right), On(left)});
  Analyze({left, right});
  EXPECT_EQ(LabelAt(left.x + 3, 60), 2);
  EXPECT_EQ(LabelAt(right.x + right.width - 3, 60), 1);
  const auto areas = Areas();
  EXPECT_NEAR(areas.at(1), right.width * right.height, 3 * right.height);
}

TEST_F(SeedTest, CancelledSeedIsNotUsed) {
  analyzer_.Seed(std::vector<SeedPoint>{On(kA)});
  EXPECT_TRUE(analyzer_.SeedPending());
  analyzer_.CancelSeed();
  EXPECT_FALSE(analyzer_.SeedPending());
  Analyze({kC, kB, kA});
  EXPECT_EQ(LabelsOfABC(), (std::vector<uint16_t>{3, 2, 1}));
}

TEST_F(SeedTest, SeedWaitsForTheNextFrame) {
  analyzer_.Seed(std::vector<SeedPoint>{On(kA)});
  EXPECT_EQ(LabelsOfABC(), (std::vector<uint16_t>{3, 2, 1})) << "the last map is not changed";
  Analyze({kC, kB, kA});
  EXPECT_FALSE(analyzer_.SeedPending());
  EXPECT_EQ(LabelOf(kA), 1);
}

}  // namespace
}  // namespace dravenholt
