// What corvessa watch shows: the in-place view's grid and its redraw, and
// the statistics of its summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/helpers/text_lines.h"
#include "tools/watch_stats.h"
#include "tools/watch_view.h"

namespace corvessa::tools {
namespace {

using corvessa::test::TextLines;

// Two users on a 640 x 480 map: #3 at the top-left corner, #7 bottom right.
Scene TwoUsers(bool sideAgrees) {
  Scene scene{};
  scene.frame.timestamp = 1000;
  scene.frame.pointCount = 2;
  scene.frame.points[0] = {0, 0, 0};
  scene.frame.points[1] = {639, 479, 0};
  scene.users[0].label = 3;
  scene.users[1].label = 7;
  scene.sideAgrees = sideAgrees ? 1 : 0;
  scene.mapWidth = 640;
  scene.mapHeight = 480;
  scene.frameRate = 30;
  scene.writerPid = 42;
  scene.serverMode = kCorvessaModeServing;
  return scene;
}

TEST(WatchViewTest, EachUsersIdStandsAtItsPointOnTheScaledGrid) {
  const std::vector<std::string> lines = TextLines(RenderView("cam", TwoUsers(true), 1500));
  ASSERT_GE(lines.size(), kViewRows + 3);
  EXPECT_EQ(lines[0], "cam  30.0 fps  age 1.5 ms  server pid 42  server serving  2 users");
  EXPECT_EQ(lines[1], "+" + std::string(kViewColumns, '-') + "+");
  EXPECT_EQ(lines[2], "|3" + std::string(kViewColumns - 1, ' ') + "|");
  EXPECT_EQ(lines[1 + kViewRows], "|" + std::string(kViewColumns - 1, ' ') + "7|");
  EXPECT_EQ(lines[3 + kViewRows].rfind("#3 at (0, 0)", 0), 0u) << lines[3 + kViewRows];
}

TEST(WatchViewTest, PointsOfABlockWrittenAloneAreStarsAndSaySo) {
  const std::string screen = RenderView("cam", TwoUsers(false), 0);
  const std::vector<std::string> lines = TextLines(screen);
  EXPECT_EQ(lines[2][1], '*');
  EXPECT_NE(screen.find("* the side object does not describe this frame"), std::string::npos);
  EXPECT_EQ(screen.find("#3"), std::string::npos);
}

TEST(WatchViewTest, RedrawsInPlace) {
  EXPECT_EQ(InPlace("a\nbc\n"), "\x1b[Ha\x1b[K\nbc\x1b[K\n\x1b[J");
}

// An 80 x 24 terminal: a line that would wrap, or a line on the last row,
// would scroll the screen on every frame instead of redrawing it in place.
TEST(WatchViewTest, FitsASmallTerminalWithoutWrappingOrScrolling) {
  const Scene scene = TwoUsers(true);
  const uint32_t rows = GridRowsFor(scene, 24);
  const std::string screen = RenderView(std::string(70, 'c').c_str(), scene, 1500, rows);
  const std::vector<std::string> lines = TextLines(screen);
  EXPECT_EQ(lines.size(), 23u) << screen;  // every user's line kept, one row spare
  EXPECT_EQ(lines[rows + 1], "|" + std::string(kViewColumns - 1, ' ') + "7|") << "bottom right";
  EXPECT_EQ(lines.back().rfind("#7 at (639, 479)", 0), 0u) << lines.back();
  // Without the escapes, what the terminal shows: 23 lines of at most 80.
  std::string drawn = InPlace(screen, 80, 24);
  for (const char* escape : {"\x1b[H", "\x1b[K", "\x1b[J"}) {
    for (size_t at; (at = drawn.find(escape)) != std::string::npos;) drawn.erase(at, 3);
  }
  const std::vector<std::string> shown = TextLines(drawn);
  ASSERT_EQ(shown.size(), 23u);
  EXPECT_EQ(shown[0], std::string(70, 'c') + "  30.0 fps");
  for (const std::string& line : shown) EXPECT_LE(line.size(), 80u) << line;
  // Too small even for the fewest grid rows: lines past the last row go.
  EXPECT_EQ(GridRowsFor(scene, 5), 4u);
  const std::string tiny = InPlace(RenderView("cam", scene, 0, 4), 80, 5);
  EXPECT_EQ(std::count(tiny.begin(), tiny.end(), '\n'), 4) << tiny;
  EXPECT_EQ(GridRowsFor(scene, 0), kViewRows) << "size not known";
  EXPECT_EQ(GridRowsFor(scene, 200), kViewRows);
}

TEST(WatchStatsTest, RateGapsAndAgesFromTheFramesSeen) {
  WatchStats stats;
  EXPECT_EQ(stats.Summary(),
            "frames 0, 0.0 fps from the timestamps, 0 gaps over 1.5 periods, "
            "age p50 0.0 ms p99 0.0 ms");
  // 30 fps with one frame missing (a step of two periods), ages 1..11 ms.
  uint64_t timestamp = 1'000'000;
  for (int frame = 0; frame < 11; ++frame) {
    stats.Add(timestamp, (frame + 1) * 1000);
    timestamp += frame == 5 ? 66'666 : 33'333;
  }
  EXPECT_EQ(stats.Frames(), 11u);
  EXPECT_NEAR(stats.Rate(), 10 * 1e6 / (11 * 33'333.0), 0.01);
  EXPECT_EQ(stats.Gaps(), 1u);
  EXPECT_EQ(stats.AgePercentile(0.5), 6000);
  EXPECT_EQ(stats.AgePercentile(0.99), 11000);
}

}  // namespace
}  // namespace corvessa::tools
