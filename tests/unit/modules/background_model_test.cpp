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
  BackgroundModelTest() : noUsers_(kPixels, 0), onPerson_(kPixels, 0), noFloor_(kPixels, 0xFFFF) {
    model_.Reset(kPixels);
    for (uint32_t y = kPerson.y; y < kPerson.y + kPerson.height; ++y) {
      for (uint32_t x = kPerson.x; x < kPerson.x + kPerson.width; ++x)
        onPerson_[y * kWidth + x] = 1;
    }
  }

  void LearnFrames(const DepthCanvas& frame, const std::vector<uint16_t>& labels, int count) {
    for (int i = 0; i < count; ++i) model_.Learn(frame.Data(), labels.data(), noFloor_.data());
  }
  bool Foreground(uint16_t depth, uint32_t pixel) const {
    return depth != 0 && depth < model_.ForegroundLimits()[pixel];
  }

  BackgroundModel model_;
  std::vector<uint16_t> noUsers_;
  std::vector<uint16_t> onPerson_;
  std::vector<uint16_t> noFloor_;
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

// Missing depth is unknown: however long it lasts (a projector shadow), the
// depth that comes back is compared with the surface seen before it.
TEST_F(BackgroundModelTest, MissingDepthTeachesNothing) {
  LearnFrames(DepthCanvas(kWidth, kHeight, 4000), noUsers_, 1);
  LearnFrames(DepthCanvas(kWidth, kHeight, 0), noUsers_, 300);
  EXPECT_EQ(model_.BackgroundAt(kProbe), 4000);
  EXPECT_TRUE(Foreground(2000, kProbe));
  EXPECT_FALSE(Foreground(3950, kProbe));
  LearnFrames(DepthCanvas(kWidth, kHeight, 4000), noUsers_, 1);
  EXPECT_FALSE(Foreground(4000, kProbe));
}

// A window: where no depth was ever seen, every depth is foreground until a
// surface has held there for kRevealFrames frames.
TEST_F(BackgroundModelTest, UnknownPixelTakesASurfaceThatHolds) {
  LearnFrames(DepthCanvas(kWidth, kHeight, 0), noUsers_, 1);
  EXPECT_TRUE(Foreground(7900, kProbe));
  LearnFrames(DepthCanvas(kWidth, kHeight, 3000), noUsers_, kRevealFrames - 1);
  EXPECT_EQ(model_.BackgroundAt(kProbe), 0);
  LearnFrames(DepthCanvas(kWidth, kHeight, 3000), noUsers_, 1);
  EXPECT_EQ(model_.BackgroundAt(kProbe), 3000);
  EXPECT_FALSE(Foreground(2990, kProbe));
}

// Wrong far depths on a shiny surface come and go: none of them, in a row
// shorter than kRevealFrames, replaces the surface, so the true depth after
// them is no foreground.
TEST_F(BackgroundModelTest, ShortFarDepthsAreNotTaken) {
  DepthCanvas frame(kWidth, kHeight, 3000);
  LearnFrames(frame, noUsers_, 1);
  for (int round = 0; round < 20; ++round) {
    LearnFrames(DepthCanvas(kWidth, kHeight, static_cast<uint16_t>(5000 + 100 * round)), noUsers_,
                round % (kRevealFrames - 1) + 1);
    LearnFrames(frame, noUsers_, 1);
    ASSERT_EQ(model_.BackgroundAt(kProbe), 3000) << "round " << round;
  }
  EXPECT_FALSE(Foreground(3000, kProbe));
}

// A wrong far depth on a shiny surface taken as the background, in the first
// frame or after it happened to hold for kRevealFrames, gives way to the true
// surface once that has held for kRevealFrames frames, as a farther one would:
// the true surface is not foreground for kAbsorbFrames.
TEST_F(BackgroundModelTest, BrieflySeenFarDepthGivesWayToTheTrueSurface) {
  const DepthCanvas wall(kWidth, kHeight, 3000);
  const DepthCanvas tooFar(kWidth, kHeight, 4200);
  for (const int farFrames : {1, int{kRevealFrames} + 1}) {
    model_.Reset(kPixels);
    if (farFrames > 1) LearnFrames(wall, noUsers_, 100);
    LearnFrames(tooFar, noUsers_, farFrames);
    ASSERT_EQ(model_.BackgroundAt(kProbe), 4200) << farFrames;
    LearnFrames(wall, noUsers_, kRevealFrames - 1);
    EXPECT_TRUE(Foreground(3000, kProbe)) << farFrames;
    LearnFrames(wall, noUsers_, 1);
    EXPECT_EQ(model_.BackgroundAt(kProbe), 3000) << farFrames;
  }
}

// Someone standing in the first frame is background there; the wall they
// reveal when they leave is taken once it has held for kRevealFrames frames.
TEST_F(BackgroundModelTest, RevealedBackgroundIsTakenOnceItHolds) {
  DepthCanvas frame(kWidth, kHeight, 4000);
  LearnFrames(frame.Draw({kPerson}), noUsers_, 1);
  EXPECT_FALSE(Foreground(2000, kProbe));
  LearnFrames(frame.Draw({}), noUsers_, kRevealFrames - 1);
  EXPECT_FALSE(Foreground(2000, kProbe));
  LearnFrames(frame, noUsers_, 1);
  EXPECT_TRUE(Foreground(2000, kProbe));
}

TEST_F(BackgroundModelTest, UserStandingStillIsNeverAbsorbed) {
  DepthCanvas frame(kWidth, kHeight, 4000);
  LearnFrames(frame, noUsers_, 1);
  LearnFrames(frame.Draw({kPerson}), onPerson_, 3000);
  EXPECT_TRUE(Foreground(2000, kProbe));
  EXPECT_EQ(model_.BackgroundAt(kProbe), 4000);
}

// An object that is no user is absorbed kAbsorbFrames frames after it stops
// before a wall seen for long; one given back by the tracker at once.
TEST_F(BackgroundModelTest, NearerObjectThatIsNoUserIsAbsorbed) {
  for (const bool givenBack : {false, true}) {
    model_.Reset(kPixels);
    DepthCanvas frame(kWidth, kHeight, 4000);
    LearnFrames(frame, noUsers_, kSettledFrames + 1);
    frame.Draw({kPerson});
    if (givenBack) {
      model_.Absorb(frame.Data(), onPerson_.data(), 1 << 1);
      EXPECT_FALSE(Foreground(2000, kProbe));
      EXPECT_TRUE(Foreground(2000, 0)) << "only the given-back label's pixels";
      continue;
    }
    LearnFrames(frame, noUsers_, kAbsorbFrames - 1);
    EXPECT_TRUE(Foreground(2000, kProbe));
    LearnFrames(frame, noUsers_, 1);
    EXPECT_FALSE(Foreground(2000, kProbe));
  }
}

// A still user found in the background: its pixels take a guessed surface;
// what the user reveals there later is told from the user.
TEST_F(BackgroundModelTest, ReopenedPixelsTakeTheGuess) {
  DepthCanvas frame(kWidth, kHeight, 4000);
  LearnFrames(frame.Draw({kPerson}), noUsers_, 1);
  EXPECT_FALSE(Foreground(2000, kProbe));
  const uint16_t seen = 2000;
  model_.Reopen(kProbe, kProbe + 1, 4000, &seen);
  EXPECT_TRUE(Foreground(2000, kProbe));
  EXPECT_FALSE(model_.Revealed(kProbe, 2010));
  EXPECT_TRUE(model_.Revealed(kProbe, 3500));
  LearnFrames(frame, onPerson_, 100);
  EXPECT_EQ(model_.BackgroundAt(kProbe), 4000) << "kept under the user";
  // A nearer surface than the guess is taken as soon as a farther one.
  LearnFrames(DepthCanvas(kWidth, kHeight, 3500), noUsers_, kRevealFrames);
  EXPECT_EQ(model_.BackgroundAt(kProbe), 3500);
  EXPECT_FALSE(model_.Revealed(kProbe, 3500)) << "no guess any more";
}

// Where nothing is known, only depth clear of the floor is foreground; where
// the background is known, its own margin decides.
TEST_F(BackgroundModelTest, FloorLimitAppliesWhereTheBackgroundIsUnknown) {
  std::vector<uint16_t> floor(kPixels, 3000);
  LearnFrames(DepthCanvas(kWidth, kHeight, 0), noUsers_, 1);
  model_.Learn(DepthCanvas(kWidth, kHeight, 0).Data(), noUsers_.data(), floor.data());
  EXPECT_FALSE(Foreground(3500, kProbe));
  EXPECT_TRUE(Foreground(2900, kProbe));
  model_.Reset(kPixels);
  model_.Learn(DepthCanvas(kWidth, kHeight, 4000).Data(), noUsers_.data(), floor.data());
  EXPECT_TRUE(Foreground(3500, kProbe));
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

// A door opens onto what lies beyond the sensor's range: its surface, seen
// for long, gives no depth for kGoneFrames frames, and what comes back farther
// (someone walking in behind where it was) is foreground at once. Depth that
// comes back at the old surface is that surface (a projector shadow), and a
// surface seen only briefly (someone in the first frame) is revealed as usual.
TEST_F(BackgroundModelTest, SurfaceSeenLongThatGoesOutOfRangeIsForgotten) {
  struct Case {
    const char* name;
    int seenFrames;
    int missingFrames;
    uint16_t back;
    bool foreground;
  };
  const Case cases[] = {
      {"door opened", kGoneSeenFrames, kGoneFrames, 6000, true},
      {"briefly missing", kGoneSeenFrames, kGoneFrames - 1, 6000, false},
      {"shadow", kGoneSeenFrames, 300, 4000, false},
      {"seen briefly", kGoneSeenFrames - 2, 300, 6000, false},
  };
  for (const Case& c : cases) {
    model_.Reset(kPixels);
    LearnFrames(DepthCanvas(kWidth, kHeight, 4000), noUsers_, c.seenFrames + 1);
    LearnFrames(DepthCanvas(kWidth, kHeight, 0), noUsers_, c.missingFrames);
    LearnFrames(DepthCanvas(kWidth, kHeight, c.back), noUsers_, 1);
    EXPECT_EQ(Foreground(c.back, kProbe), c.foreground) << c.name;
  }
}

}  // namespace
}  // namespace dravenholt
