// Placing the users' points: the average, the search along the row and the
// column through it, the step limit, packing in label order, and positions
// that float rounding puts outside the map.
#include "shared/user_points.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Pixel {
  uint32_t x;
  uint32_t y;
  uint16_t label;
};

struct Point {
  int32_t x;
  int32_t y;
  bool operator==(const Point&) const = default;
};

std::vector<uint16_t> MapOf(uint32_t width, uint32_t height, const std::vector<Pixel>& pixels,
                            uint16_t background = 0) {
  std::vector<uint16_t> map(size_t{width} * height, background);
  for (const Pixel& pixel : pixels) map[size_t{pixel.y} * width + pixel.x] = pixel.label;
  return map;
}

std::vector<Pixel> Row(uint32_t y, uint32_t from, uint32_t to, uint16_t label) {
  std::vector<Pixel> pixels;
  for (uint32_t x = from; x <= to; ++x) pixels.push_back({x, y, label});
  return pixels;
}

std::vector<Pixel> Join(std::vector<Pixel> a, const std::vector<Pixel>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<Point> PointsOf(const UserPoints& points) {
  std::vector<Point> result;
  for (uint32_t i = 0; i < points.count; ++i) {
    EXPECT_EQ(points.points[i].z, 0);
    result.push_back({points.points[i].x, points.points[i].y});
  }
  return result;
}

struct MapCase {
  std::string name;
  uint32_t width;
  uint32_t height;
  std::vector<Pixel> pixels;
  std::vector<Point> expected;
  uint16_t background = 0;
};

std::vector<MapCase> MapCases() {
  std::vector<MapCase> cases = {
      // Sums 46 and 20, count 4: average (11.5, 5.0), on the user.
      {"average on the user", 14, 6, Row(5, 10, 13, 1), {{11, 5}}},
      // Average (5, 0) misses; at step 3 left (2, 0) and right (8, 0) both hit.
      {"left wins a tie", 11, 1, Join(Row(0, 0, 2, 1), Row(0, 8, 10, 1)), {{2, 0}}},
      // Average (1, 1) misses, step 1 misses, later probes leave the map.
      {"corners of 3 x 3 dropped", 3, 3, {{0, 0, 1}, {2, 2, 1}}, {}},
      // Average 199: the probes of step 99 reach 100 (left) and 298 (right).
      {"found at step 99", 300, 1, {{100, 0, 1}, {298, 0, 1}}, {{100, 0}}},
      // Average 199 again, the user 100 away on both sides: dropped.
      {"step 100 is not tried", 300, 1, {{99, 0, 1}, {299, 0, 1}}, {}},
      // Up and down probes on the column through the average.
      {"found above", 5, 9, {{2, 0, 3}, {2, 8, 3}, {0, 4, 3}, {4, 4, 3}, {2, 1, 3}}, {{2, 1}}},
      // Average (0, 2); no left or right in one column; at step 2 up (0, 0)
      // and down (0, 4) both hit, and up wins.
      {"up wins a tie with down", 1, 5, {{0, 0, 1}, {0, 4, 1}}, {{0, 0}}},
      {"users 2 and 5 packed", 20, 4, Join(Row(1, 0, 3, 5), Row(2, 10, 12, 2)), {{11, 2}, {1, 1}}},
      {"no users", 8, 8, {}, {}},
      // Only user 3 counts; labels 10 and more, however large, never do.
      {"labels 0 and 10 or more ignored",
       30,
       30,
       Join(Join(Row(0, 0, 29, 10), Row(29, 0, 29, 65535)), {{5, 5, 3}}),
       {{5, 5}},
       11},
  };
  // Nine users, one pixel each, in reverse order of position.
  MapCase nine{"nine users", 9, 1, {}, {}};
  for (uint16_t label = 1; label <= 9; ++label) {
    nine.pixels.push_back({9u - label, 0, label});
    nine.expected.push_back({9 - label, 0});
  }
  cases.push_back(nine);
  return cases;
}

TEST(UserPoints, MapCases) {
  for (const MapCase& c : MapCases()) {
    SCOPED_TRACE(c.name);
    const std::vector<uint16_t> map = MapOf(c.width, c.height, c.pixels, c.background);
    UserPoints points;
    ASSERT_EQ(ReduceUserPoints(map.data(), c.width, c.height, &points), StatusOk);
    EXPECT_EQ(PointsOf(points), c.expected);
  }
}

// Sums as float rounding of long scans can leave them (a user on the last
// column of a very large map averages past it): the map is small, the sums
// given. A position outside the map must never be read; the maps are exact
// in size, so the sanitizers see any read past them.
struct SumsCase {
  std::string name;
  uint32_t width;
  uint32_t height;
  std::vector<Pixel> pixels;
  UserSums user1;
  std::vector<Point> expected;
};

std::vector<SumsCase> SumsCases() {
  return {
      // Average (4.5, 0.5) is past the last column; read literally it would
      // wrap to (0, 1), which carries the user. Step 1 left finds (3, 0).
      {"average past the last column", 4, 2, {{3, 0, 1}, {0, 1, 1}}, {9.0f, 1.0f, 2}, {{3, 0}}},
      // Average (4.25, 1): up/down probes stay in column 4, outside the map
      // (up would wrap onto (0, 1), down would read past the end); step 2
      // left finds (2, 1).
      {"up and down probes off the map", 4, 3, {{0, 1, 1}, {2, 1, 1}}, {17.0f, 4.0f, 4}, {{2, 1}}},
      // Average (1, 3.5) below the last row: left and right probes stay on
      // row 3, outside; step 1 up finds (1, 2).
      {"left and right probes off the map", 3, 3, {{1, 2, 1}}, {2.0f, 7.0f, 2}, {{1, 2}}},
      {"average off the map, user nowhere near", 3, 1, {}, {1000.0f, 0.0f, 1}, {}},
      // 1066 / 41 is 26 in double; times a float reciprocal it would be
      // 25.9999981, which misses and whose left probe finds (24, 0).
      {"average in double precision", 27, 1, {{24, 0, 1}, {26, 0, 1}}, {1066.0f, 0.0f, 41},
       {{26, 0}}},
  };
}

TEST(UserPoints, PositionsOutsideTheMapAreNotTheUser) {
  for (const SumsCase& c : SumsCases()) {
    SCOPED_TRACE(c.name);
    const std::vector<uint16_t> map = MapOf(c.width, c.height, c.pixels);
    LabelSums sums;
    sums.users[0] = c.user1;
    UserPoints points;
    PlaceUserPoints(sums, map.data(), c.width, c.height, &points);
    EXPECT_EQ(PointsOf(points), c.expected);
  }
}

TEST(UserPoints, RefusedMapsLeaveThePointsAlone) {
  UserPoints points;
  points.count = 7;
  const std::vector<uint16_t> row(65536, 1);
  EXPECT_EQ(ReduceUserPoints(row.data(), 65536, 1, &points), StatusBadArgument);
  EXPECT_EQ(ReduceUserPoints(row.data(), 1, 65536, &points), StatusBadArgument);
  EXPECT_EQ(ReduceUserPoints(nullptr, 4, 4, &points), StatusNullArgument);
  EXPECT_EQ(points.count, 7u);
  EXPECT_EQ(ReduceUserPoints(row.data(), 4, 4, nullptr), StatusNullArgument);
  // No labels is fine when there are none to have.
  EXPECT_EQ(ReduceUserPoints(nullptr, 0, 4, &points), StatusOk);
  EXPECT_EQ(points.count, 0u);
  // The largest side is accepted (where the rounded average falls is the
  // scan tests' business).
  EXPECT_EQ(ReduceUserPoints(row.data(), 65535, 1, &points), StatusOk);
  ASSERT_EQ(points.count, 1u);
  EXPECT_NEAR(points.points[0].x, 32767, 64);
  EXPECT_EQ(points.points[0].y, 0);
}

}  // namespace
