#include "modules/dravenholt/shape_profile.h"

#include <gtest/gtest.h>

#include <vector>

namespace dravenholt {
namespace {

// A slab of a shape: from one height to another above the floor, this wide.
struct Slab {
  float fromMm;
  float toMm;
  float widthMm;
};

// Points every 10 mm of height and 10 mm sideways (columns at 10 mm depth
// with the profile's default focal length of one pixel).
ShapeProfile ProfileOf(const std::vector<Slab>& slabs) {
  constexpr uint16_t kDepth = 10;
  ShapeProfile profile;
  profile.Clear();
  for (const Slab& slab : slabs) {
    const auto columns = static_cast<uint32_t>(slab.widthMm / kDepth);
    for (float height = slab.fromMm + 5; height < slab.toMm; height += 10) {
      for (uint32_t u = 100 - columns / 2; u < 100 - columns / 2 + columns; ++u) {
        profile.Add(u, kDepth, height);
      }
    }
  }
  return profile;
}

TEST(ShapeProfileTest, PersonLikeShapes) {
  struct Case {
    const char* name;
    std::vector<Slab> slabs;
    bool person;
  };
  const Case cases[] = {
      {"adult from the front", {{0, 1450, 460}, {1450, 1550, 100}, {1550, 1750, 180}}, true},
      {"child from the side: a neck under the head",
       {{0, 850, 140}, {850, 900, 70}, {900, 1050, 120}}, true},
      {"as wide at the top as below (a chair's back edge on)", {{0, 1050, 120}}, false},
      {"a neck under a head too narrow (a door leaf edge on)",
       {{0, 850, 60}, {850, 900, 40}, {900, 1050, 60}}, false},
      {"a neck, but nothing wider below it", {{0, 850, 80}, {850, 900, 70}, {900, 1050, 120}},
       false},
      {"a tall shape narrowing like a neck (a door's top edge)",
       {{0, 1650, 140}, {1650, 1700, 70}, {1700, 1850, 120}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProfileOf(c.slabs).PersonLike(), c.person) << c.name;
  }
}

}  // namespace
}  // namespace dravenholt
