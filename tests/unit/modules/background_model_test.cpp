#include "modules/dravenholt/background_model.h"

#include "modules/dravenholt/analysis_parameters.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/unit/modules/depth_canvas.h"

namespace dravenholt {
namespace {

using testing::Box;
using testing::DepthCanvas;

constexpr uint32_t kWidth = 8;
constexpr uint32_t kHeight = 4;
constexpr uint32_t kPixels = kWidth * kHeight;
constexpr uint32_t kProbe = 2 * kWidth + 3;  // inside the box below
const Box kPerson{2, 1, 4, 2, 2000};

class BackgroundModelTest : public ::testing::Test {
 protected:
  BackgroundModelTest() : noUsers_(kPixels, 0), onPerson_(kPixels, 0) {
    model_.Reset(kPixels);
    for (uint32_t y = kPerson.y; y < kPerson.y + kPerson.height; ++y) {
      for (uint32_t x = kPerson.x; x < kPerson.x + kPerson.width; ++x)
        onPerson_[y * kWidth + x] = 1;
    }
  }

  void LearnFrames(const DepthCanvas& frame, const std::vector<uint16_t>& labels, int count) {
    for (int i = 0; i < count; ++i) model_.Learn(frame.Data(), labels.data());
  }
  bool Foreground(uint16_t depth, uint32_t pixel) const {
    return depth != 0 && depth < model_.ForegroundLimits()[pixel];
  }

  BackgroundModel model_;
  std::vector<uint16_t> noUsers_;
  std::vector<uint16_t> onPerson_;
};

TEST_F(BackgroundModelTest, NothingIsForegroundBeforeTheBackgroundIsSeen) {
  for (uint32_t pixel = 0; pixel < kPixels; ++pixel) EXPECT_FALSE(Foreground(1000, pixel));
}

// The margin grows with the square of the distance: what is noise at 4 m is a
// person at 1 m.
TEST_F(BackgroundModelTest, ForegroundMarginGrowsWithDistance) {
  struct Case {
    uint16_t wall;
    uint16_t nearerBy;
    bool foreground;
  };
  const Case cases[] = {
      {1000, 45, false},  {1000, 80, true},  {2000, 45, false},  {2000, 80, true},
      {4000, 100, false}, {4000, 150, true}, {6000, 250, false}, {6000, 320, true},
  };
  for (const Case& c : cases) {
    model_.Reset(kPixels);
    LearnFrames(DepthCanvas(kWidth, kHeight, c.wall), noUsers_, 1);
    EXPECT_EQ(Foreground(static_cast<uint16_t>(c.wall - c.nearerBy), kProbe), c.foreground)
        << "wall " << c.wall << " nearer by " << c.nearerBy;
  }
}

TEST_F(BackgroundModelTest, ShortDropoutsTeachNothing) {
  LearnFrames(DepthCanvas(kWidth, kHeight, 4000), noUsers_, 1);
  LearnFrames(DepthCanvas(kWidth, kHeight, 0), noUsers_, kOutOfRangeAfterFrames - 1);
  EXPECT_TRUE(Foreground(2000, kProbe));
  EXPECT_FALSE(Foreground(3950, kProbe));
  EXPECT_EQ(model_.BackgroundAt(kProbe), 4000);
}

// A window: no depth for long means no surface in range, so anyone in front of
// it is foreground; the next depth that is no user becomes the background.
TEST_F(BackgroundModelTest, PixelWithoutDepthForLongSeesNoSurface) {
  for (const bool seenBefore : {false, true}) {
    model_.Reset(kPixels);
    if (seenBefore) LearnFrames(DepthCanvas(kWidth, kHeight, 4000), noUsers_, 1);
    LearnFrames(DepthCanvas(kWidth, kHeight, 0), noUsers_, kOutOfRangeAfterFrames);
    EXPECT_TRUE(Foreground(7900, kProbe)) << seenBefore;
    LearnFrames(DepthCanvas(kWidth, kHeight, 3000), noUsers_, 1);
    EXPECT_EQ(model_.BackgroundAt(kProbe), 3000) << seenBefore;
    EXPECT_FALSE(Foreground(2990, kProbe)) << seenBefore;
  }
}

// Someone standing in the first frame is background there until they move:
// the wall they reveal is taken at once.
TEST_F(BackgroundModelTest, RevealedBackgroundIsTakenAtOnce) {
  DepthCanvas frame(kWidth, kHeight, 4000);
  LearnFrames(frame.Draw({kPerson}), noUsers_, 1);
  EXPECT_FALSE(Foreground(2000, kProbe));
  LearnFrames(frame.Draw({}), noUsers_, 1);
  EXPECT_TRUE(Foreground(2000, kProbe));
}

TEST_F(BackgroundModelTest, UserStandingStillIsNeverAbsorbed) {
  DepthCanvas frame(kWidth, kHeight, 4000);
  LearnFrames(frame, noUsers_, 1);
  LearnFrames(frame.Draw({kPerson}), onPerson_, 3000);
  EXPECT_TRUE(Foreground(2000, kProbe));
  EXPECT_EQ(model_.BackgroundAt(kProbe), 4000);
}

TEST_F(BackgroundModelTest, NearerObjectThatIsNoUserIsAbsorbedOverSeconds) {
  DepthCanvas frame(kWidth, kHeight, 4000);
  LearnFrames(frame, noUsers_, 1);
  frame.Draw({kPerson});
  LearnFrames(frame, noUsers_, 30);
  EXPECT_TRUE(Foreground(2000, kProbe)) << "absorbed within a second";
  LearnFrames(frame, noUsers_, 600);
  EXPECT_FALSE(Foreground(2000, kProbe)) << "still foreground after 20 s";
}

// Within the noise the background follows to within half a step's divisor.
TEST_F(BackgroundModelTest, FollowsSlowDriftWithinTheNoise) {
  for (const uint16_t drifted : {uint16_t{2950}, uint16_t{3040}}) {
    model_.Reset(kPixels);
    LearnFrames(DepthCanvas(kWidth, kHeight, 3000), noUsers_, 1);
    LearnFrames(DepthCanvas(kWidth, kHeight, drifted), noUsers_, 100);
    EXPECT_NEAR(model_.BackgroundAt(kProbe), drifted, 8) << drifted;
  }
}

}  // namespace
}  // namespace dravenholt
