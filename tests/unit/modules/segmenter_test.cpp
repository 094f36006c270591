#include "modules/dravenholt/segmenter.h"

#include <gtest/gtest.h>

#include "modules/dravenholt/analysis_parameters.h"
#include "modules/dravenholt/background_model.h"
#include "tests/unit/modules/depth_canvas.h"

namespace dravenholt {
namespace {

using testing::Box;
using testing::DepthCanvas;

constexpr uint32_t kWidth = 160;
constexpr uint32_t kHeight = 120;
constexpr uint16_t kWall = 4000;

// A segmenter against a learnt empty room.
class SegmenterTest : public ::testing::Test {
 protected:
  SegmenterTest()
      : frame_(kWidth, kHeight, kWall),
        noUsers_(kWidth * kHeight, 0),
        noFloor_(kWidth * kHeight, 0xFFFF) {
    background_.Reset(kWidth * kHeight);
    background_.Learn(frame_.Data(), noUsers_.data(), noFloor_.data());
    segmenter_.Reset(kWidth, kHeight, testing::Intrinsics(kWidth, kHeight).focalX);
  }

  std::span<const Candidate> Segment(std::initializer_list<Box> boxes) {
    segmenter_.Segment(frame_.Draw(boxes).Data(), background_.ForegroundLimits());
    return segmenter_.Candidates();
  }
  uint8_t CandidateAt(uint32_t x, uint32_t y) const {
    return segmenter_.CandidateMap()[y * kWidth + x];
  }

  DepthCanvas frame_;
  std::vector<uint16_t> noUsers_;
  std::vector<uint16_t> noFloor_;
  BackgroundModel background_;
  Segmenter segmenter_;
};

TEST_F(SegmenterTest, EmptyRoomHasNoCandidates) { EXPECT_TRUE(Segment({}).empty()); }

TEST_F(SegmenterTest, CandidateDescribesItsPixels) {
  const auto candidates = Segment({{10, 20, 30, 40, 2000}});
  ASSERT_EQ(candidates.size(), 1u);
  const Candidate& person = candidates[0];
  EXPECT_EQ(person.area, 30u * 40u);
  EXPECT_EQ(person.MeanDepth(), 2000u);
  EXPECT_EQ(person.minX, 10u);
  EXPECT_EQ(person.maxX, 39u);
  EXPECT_EQ(person.minY, 20u);
  EXPECT_EQ(person.maxY, 59u);
  EXPECT_EQ(person.xSum / person.area, 24u);
  EXPECT_EQ(CandidateAt(10, 20), 1);
  EXPECT_EQ(CandidateAt(39, 59), 1);
  EXPECT_EQ(CandidateAt(40, 59), 0);
  EXPECT_EQ(CandidateAt(9, 20), 0);
}

TEST_F(SegmenterTest, InvalidPixelsAreNeverForeground) {
  Segment({{10, 20, 30, 40, 2000}, {20, 30, 5, 5, 0}});
  EXPECT_EQ(CandidateAt(22, 32), 0);
  EXPECT_EQ(segmenter_.Candidates()[0].area, 30u * 40u - 25u);
}

TEST_F(SegmenterTest, DiagonalNeighboursAreConnected) {
  // Two boxes that touch only at one corner form one component.
  const auto candidates = Segment({{10, 10, 20, 20, 2000}, {30, 30, 20, 20, 2000}});
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].area, 800u);
}

TEST_F(SegmenterTest, DepthStepSeparatesSurfacesAndSmoothSlopeDoesNot) {
  struct Case {
    uint16_t rightDepth;
    size_t candidates;
  };
  // Jump limit at 2 m: 100 mm.
  for (const Case c : {Case{2050, 1}, Case{2100, 1}, Case{2300, 2}, Case{3000, 2}}) {
    EXPECT_EQ(Segment({{10, 10, 20, 40, 2000}, {30, 10, 20, 40, c.rightDepth}}).size(),
              c.candidates)
        << "right box at " << c.rightDepth;
  }
}

// The same pixel area is a person far away and a hand near by: components are
// judged by area * z^2 against 0.05 m^2 (a person) and 0.01 m^2 (a piece of
// one), times f^2 = (0.9 * 160)^2.
TEST_F(SegmenterTest, ComponentsAreJudgedByTheirRealSize) {
  enum class Kind { kNone, kPiece, kPerson };
  struct Case {
    uint32_t side;
    uint16_t depth;
    Kind kind;
  };
  const Case cases[] = {{5, 2000, Kind::kNone},    {8, 1500, Kind::kNone},
                        {8, 3000, Kind::kPiece},   {12, 1500, Kind::kPiece},
                        {12, 3000, Kind::kPerson}, {22, 1500, Kind::kPerson}};
  for (const Case& c : cases) {
    const auto candidates = Segment({{50, 50, c.side, c.side, c.depth}});
    const Kind kind = candidates.empty()     ? Kind::kNone
                      : candidates[0].person ? Kind::kPerson
                                             : Kind::kPiece;
    EXPECT_EQ(kind, c.kind) << c.side << " px at " << c.depth << " mm";
  }
}

// The sensor mixes the depths of two surfaces into the pixels on the far side
// of an edge; such pixels must not chain a person to what stands behind.
TEST_F(SegmenterTest, FarSideOfAnEdgeLinksNothing) {
  frame_.Draw({{20, 10, 30, 80, 2000}, {50, 10, 40, 80, 2800}});
  const uint16_t ramp[] = {2150, 2350, 2550, 2750};
  for (uint32_t y = 10; y < 90; ++y) frame_.Add({50, y, 1, 1, ramp[y % 4]});
  segmenter_.Segment(frame_.Data(), background_.ForegroundLimits());
  ASSERT_EQ(segmenter_.Candidates().size(), 2u);
  EXPECT_NE(CandidateAt(30, 50), CandidateAt(70, 50));
  EXPECT_EQ(CandidateAt(50, 13), 0) << "2350 beside 2000 is across the edge";
  EXPECT_EQ(CandidateAt(50, 15), 0) << "2750 too";
  EXPECT_EQ(CandidateAt(50, 12), CandidateAt(30, 50)) << "2150 is on the front surface";
}

TEST_F(SegmenterTest, KeepsTheLargestCandidatesFirst) {
  frame_.Draw({});
  // 40 boxes of growing size in 5 rows of 8: box k has (8 + k / 4) x 12 pixels.
  for (uint32_t k = 0; k < 40; ++k) {
    frame_.Add({(k % 8) * 20, (k / 8) * 24, 8 + k / 4, 12, 3500});
  }
  segmenter_.Segment(frame_.Data(), background_.ForegroundLimits());
  const auto candidates = segmenter_.Candidates();
  ASSERT_EQ(candidates.size(), kMaxCandidates);
  for (size_t i = 1; i < candidates.size(); ++i) {
    EXPECT_GE(candidates[i - 1].realSize, candidates[i].realSize);
  }
  EXPECT_EQ(candidates.front().area, (8u + 39u / 4u) * 12u);
  EXPECT_EQ(candidates.back().area, (8u + 8u / 4u) * 12u);
}

}  // namespace
}  // namespace dravenholt
