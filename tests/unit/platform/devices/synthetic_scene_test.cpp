// The simulated scene: determinism, geometry against the documented camera and room, people
// on the floor and in front of the background, occlusion, and who is in view over a run.
#include "platform/devices/synthetic_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>

#include "platform/devices/synthetic_camera.h"
#include "platform/devices/synthetic_room.h"
#include "tests/unit/platform/devices/synthetic_frame.h"

namespace telvaro {
namespace {

SyntheticConfig Config(uint32_t users, uint64_t seed = 1, uint32_t width = 640,
                       uint32_t height = 480) {
  SyntheticConfig config;
  config.users = users;
  config.seed = seed;
  config.width = width;
  config.height = height;
  return config;
}

// Per label: pixel count, bounds and centroid.
struct Person {
  double pixels = 0;
  uint32_t left = UINT32_MAX, right = 0, top = UINT32_MAX, bottom = 0;
  double sumU = 0.0, sumV = 0.0;
  std::vector<uint16_t> depths;  // valid ones
  bool InView() const { return pixels > 0.0; }
  double MedianDepth() {
    std::nth_element(depths.begin(), depths.begin() + depths.size() / 2, depths.end());
    return depths[depths.size() / 2];
  }
};

std::array<Person, 10> People(const Frame& frame) {
  std::array<Person, 10> people;
  for (uint32_t v = 0; v < frame.height; ++v) {
    for (uint32_t u = 0; u < frame.width; ++u) {
      const uint16_t label = frame.Truth(u, v);
      if (label == 0 || label > 9) continue;
      Person& p = people[label];
      p.pixels += 1.0;
      p.left = std::min(p.left, u);
      p.right = std::max(p.right, u);
      p.top = std::min(p.top, v);
      p.bottom = std::max(p.bottom, v);
      p.sumU += u;
      p.sumV += v;
      if (frame.Depth(u, v) != 0) p.depths.push_back(frame.Depth(u, v));
    }
  }
  return people;
}

// The documented camera, written out independently of the scene's code: the camera-space
// ray through the centre of row v has y = (v + 0.5 - H/2) / f, with f from the horizontal
// field of view; the camera is kHeightM above the floor, pitched down.
struct Camera {
  explicit Camera(uint32_t width, uint32_t height)
      : h(height),
        f(width / 2.0 /
          std::tan(SyntheticCamera::kHorizontalFovDegrees / 2 * std::numbers::pi / 180)),
        pitch(SyntheticCamera::kPitchDownDegrees * std::numbers::pi / 180) {}
  double RayY(double v) const { return (v + 0.5 - h / 2.0) / f; }
  // Depth (mm) of the floor seen in row v, and the row where the floor is at depth z (mm).
  double FloorDepth(double v) const {
    return 1000 * SyntheticCamera::kHeightM / (RayY(v) * std::cos(pitch) + std::sin(pitch));
  }
  double FloorRow(double z) const {
    const double y = (1000 * SyntheticCamera::kHeightM / z - std::sin(pitch)) / std::cos(pitch);
    return y * f + h / 2.0 - 0.5;
  }
  double WallDepth(double v, double wallZ) const {
    return 1000 * wallZ / (std::cos(pitch) - RayY(v) * std::sin(pitch));
  }
  uint32_t h;
  double f;
  double pitch;
};

TEST(SyntheticSceneTest, SameConfigRendersTheSameFrames) {
  const SyntheticScene first(Config(3, 5));
  const SyntheticScene second(Config(3, 5));
  for (const uint64_t index : {0ULL, 123ULL, 4567ULL, 10'000'000ULL}) {
    SCOPED_TRACE(index);
    const Frame a = Render(first, index);
    const Frame b = Render(second, index);
    EXPECT_EQ(a.depth, b.depth);
    EXPECT_EQ(a.truth, b.truth);
    EXPECT_EQ(Render(first, index).depth, a.depth) << "rendering again changed the frame";
  }
}

TEST(SyntheticSceneTest, ThreadsRenderingOneSceneGetTheSameFrames) {
  const SyntheticScene scene(Config(4, 2, 320, 240));
  std::vector<Frame> expected;
  for (uint64_t index = 0; index < 40; ++index) expected.push_back(Render(scene, index * 7));
  std::vector<std::vector<Frame>> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&scene, &result] {
      for (uint64_t index = 0; index < 40; ++index) result.push_back(Render(scene, index * 7));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& result : results) {
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(result[i].depth, expected[i].depth);
      EXPECT_EQ(result[i].truth, expected[i].truth);
    }
  }
}

TEST(SyntheticSceneTest, SeedsGiveDifferentScenes) {
  const Frame a = Render(SyntheticScene(Config(3, 1)), 300);
  const Frame b = Render(SyntheticScene(Config(3, 2)), 300);
  EXPECT_NE(a.truth, b.truth);
  size_t differing = 0;
  for (size_t i = 0; i < a.depth.size(); ++i) differing += a.depth[i] != b.depth[i];
  EXPECT_GT(differing, a.depth.size() / 2) << "the noise should differ too";
}

TEST(SyntheticSceneTest, EmptyRoomMatchesTheDocumentedCameraAndRoom) {
  const Camera camera(640, 480);
  const SyntheticScene scene(Config(0));
  // Median of a few frames removes the noise.
  auto median = [&scene](uint32_t u, uint32_t v) {
    std::vector<uint16_t> values;
    for (uint64_t index = 0; index < 9; ++index) {
      const uint16_t value = Render(scene, index * 31).Depth(u, v);
      if (value != 0) values.push_back(value);
    }
    std::sort(values.begin(), values.end());
    return static_cast<double>(values.at(values.size() / 2));
  };
  // The floor at the bottom rows of the middle column, the back wall in the middle.
  for (const uint32_t v : {479U, 470U, 440U}) {
    EXPECT_NEAR(median(320, v), camera.FloorDepth(v), camera.FloorDepth(v) * 0.006) << v;
  }
  EXPECT_NEAR(median(320, 200), camera.WallDepth(200, kRoomBackWallM), 60);
  EXPECT_NEAR(median(300, 260), camera.WallDepth(260, kRoomBackWallM), 60);
}

TEST(SyntheticSceneTest, UsersZeroHasNoTruthAndLabelsStayWithinUsers) {
  for (const uint32_t users : {0U, 1U, 3U, 9U}) {
    SCOPED_TRACE(users);
    const SyntheticScene scene(Config(users, 1, 320, 240));
    std::array<bool, 65536> seen{};
    for (uint64_t index = 0; index < 900; index += 15) {
      for (const uint16_t label : Render(scene, index).truth) seen[label] = true;
    }
    for (uint32_t label = users + 1; label < seen.size(); ++label)
      EXPECT_FALSE(seen[label]) << label;
    for (uint32_t label = 1; label <= users; ++label) EXPECT_TRUE(seen[label]) << label;
  }
}

TEST(SyntheticSceneTest, InvalidPixelsExistButAreRare) {
  const SyntheticScene scene(Config(4));
  for (uint64_t index = 0; index < 900; index += 9) {
    const Frame frame = Render(scene, index);
    const auto missing = std::count(frame.depth.begin(), frame.depth.end(), 0);
    EXPECT_GT(missing, 0);
    EXPECT_LT(static_cast<double>(missing) / static_cast<double>(frame.depth.size()), 0.03)
        << "frame " << index;
  }
}

TEST(SyntheticSceneTest, PeopleAreInFrontOfTheBackground) {
  const SyntheticScene people(Config(3));
  const SyntheticScene empty(Config(0));
  double compared = 0, notFarther = 0, wellInFront = 0;
  for (uint64_t index = 0; index < 900; index += 30) {
    const Frame with = Render(people, index);
    const Frame without = Render(empty, index);
    for (size_t i = 0; i < with.depth.size(); ++i) {
      if (with.truth[i] == 0 || with.depth[i] == 0 || without.depth[i] == 0) continue;
      compared += 1;
      // Same frame, same noise: a nearer surface reads nearer, except where the empty room
      // shows a mixed pixel at one of its own edges.
      notFarther += with.depth[i] <= without.depth[i];
      wellInFront += with.depth[i] + 300 < without.depth[i];
    }
  }
  EXPECT_GT(compared, 100000);
  EXPECT_GT(notFarther, compared * 0.998);
  EXPECT_GT(wellInFront, compared * 0.9);
}

// Where nothing hides a person's feet, the planted sole touches the floor: in some column the
// person's lowest pixel has the depth of the floor at that row, by the documented camera. A
// person floating a few centimetres, or drawn with another projection than the room's, fails;
// and the top of the head, seen from the same camera, is at a person's stature.
TEST(SyntheticSceneTest, PeopleStandOnTheFloor) {
  const Camera camera(640, 480);
  const SyntheticScene scene(Config(3, 3));
  const SyntheticScene empty(Config(0, 3));
  std::vector<double> gaps;  // per person and frame: the smallest |floor - foot| / depth
  size_t statures = 0;
  for (uint64_t index = 0; index < 1800; index += 10) {
    const Frame frame = Render(scene, index);
    const Frame background = Render(empty, index);
    std::array<Person, 10> people = People(frame);
    for (uint16_t label = 1; label <= 3; ++label) {
      Person& p = people[label];
      if (!p.InView() || p.left == 0 || p.right + 1 == frame.width || p.bottom + 4 > frame.height) {
        continue;  // partly out of view: the lowest pixels need not be feet
      }
      // Nothing around the feet may hide them: no other person, no furniture in front.
      const double z = p.MedianDepth();
      bool clear = true;
      for (uint32_t v = p.bottom - 40; v < std::min(p.bottom + 8, frame.height); ++v) {
        for (uint32_t u = p.left > 8 ? p.left - 8 : 0; u < std::min(p.right + 8, frame.width);
             ++u) {
          const uint16_t other = frame.Truth(u, v);
          const uint16_t room = background.Depth(u, v);
          clear = clear && (other == label || other == 0) && (room == 0 || room + 600 > z);
        }
      }
      if (!clear) continue;
      double gap = 1.0;
      for (uint32_t u = p.left; u <= p.right; ++u) {
        uint32_t v = p.bottom;
        while (v > p.top && frame.Truth(u, v) != label) --v;
        const uint16_t foot = frame.Depth(u, v);
        if (frame.Truth(u, v) != label || foot == 0) continue;
        gap = std::min(gap, std::abs(camera.FloorDepth(v) - foot) / foot);
      }
      gaps.push_back(gap);
      if (p.top > 0) {
        // The head's top edge at the depth of the head.
        std::vector<uint16_t> head;
        for (uint32_t v = p.top; v < p.top + 6; ++v) {
          for (uint32_t u = p.left; u <= p.right; ++u) {
            if (frame.Truth(u, v) == label && frame.Depth(u, v) != 0)
              head.push_back(frame.Depth(u, v));
          }
        }
        if (head.empty()) continue;
        std::sort(head.begin(), head.end());
        const double y = camera.RayY(p.top - 0.5);
        const double stature =
            SyntheticCamera::kHeightM -
            (y * std::cos(camera.pitch) + std::sin(camera.pitch)) * head[head.size() / 2] / 1000.0;
        EXPECT_GT(stature, 1.4) << "frame " << index << " user " << label;
        EXPECT_LT(stature, 2.0) << "frame " << index << " user " << label;
        ++statures;
      }
    }
  }
  ASSERT_GT(gaps.size(), 40U);
  EXPECT_GT(statures, 20U);
  std::sort(gaps.begin(), gaps.end());
  EXPECT_LT(gaps[gaps.size() / 2], 0.01) << "feet do not meet the floor";
  EXPECT_LT(gaps[gaps.size() * 9 / 10], 0.03) << "feet do not meet the floor";
}

TEST(SyntheticSceneTest, OverThirtySecondsEveryoneIsMostlyInViewAndComesAndGoes) {
  const SyntheticScene scene(Config(3, 1, 160, 120));
  const uint64_t frames = 30 * 30;
  std::array<uint32_t, 4> inView{}, changes{}, partly{};
  std::array<bool, 4> wasInView{};
  for (uint64_t index = 0; index < frames; ++index) {
    const Frame frame = Render(scene, index);
    const std::array<Person, 10> people = People(frame);
    for (uint16_t label = 1; label <= 3; ++label) {
      const Person& p = people[label];
      inView[label] += p.InView();
      if (index > 0 && p.InView() != wasInView[label]) ++changes[label];
      wasInView[label] = p.InView();
      partly[label] += p.InView() && (p.left == 0 || p.right == frame.width - 1);
    }
  }
  for (uint16_t label = 1; label <= 3; ++label) {
    SCOPED_TRACE(label);
    EXPECT_GT(inView[label], frames * 6 / 10) << "in view too rarely";
    EXPECT_LT(inView[label], frames) << "never leaves";
    EXPECT_GE(changes[label], 2U) << "should leave and come back";
    EXPECT_GT(partly[label], 10U) << "never crosses the image border";
  }
}

TEST(SyntheticSceneTest, SizeChangesResolutionNotTheScene) {
  const SyntheticScene large(Config(3, 4, 640, 480));
  const SyntheticScene small(Config(3, 4, 320, 240));
  size_t compared = 0;
  for (uint64_t index = 0; index < 900; index += 45) {
    std::array<Person, 10> a = People(Render(large, index));
    std::array<Person, 10> b = People(Render(small, index));
    for (uint16_t label = 1; label <= 3; ++label) {
      if (a[label].pixels < 2000) continue;
      ASSERT_TRUE(b[label].InView()) << "frame " << index << " user " << label;
      EXPECT_NEAR(b[label].pixels * 4.0, a[label].pixels, a[label].pixels * 0.05);
      EXPECT_NEAR(b[label].sumU / b[label].pixels * 2, a[label].sumU / a[label].pixels, 3.0);
      EXPECT_NEAR(b[label].sumV / b[label].pixels * 2, a[label].sumV / a[label].pixels, 3.0);
      ++compared;
    }
  }
  EXPECT_GT(compared, 10U);
}

// Person 1 walks the same in a scene of one user and one of two, as long as the other stays
// clear of it; so where person 2 covers person 1, it must be nearer.
TEST(SyntheticSceneTest, TheNearerPersonWinsWhereTwoOverlap) {
  const SyntheticScene alone(Config(1, 1, 320, 240));
  const SyntheticScene together(Config(2, 1, 320, 240));
  size_t occludedFrames = 0;
  for (uint64_t index = 0; index < 1800; index += 3) {
    const Frame solo = Render(alone, index);
    const Frame duo = Render(together, index);
    std::array<Person, 10> people = People(duo);
    if (!people[1].InView() || !people[2].InView() || people[1].depths.empty() ||
        people[2].depths.empty()) {
      continue;
    }
    // Within 0.7 m of each other the two nudge each other aside: not the same walk.
    if (std::abs(people[1].MedianDepth() - people[2].MedianDepth()) < 1200) continue;
    size_t hidden = 0, hiddenNearer = 0, visible = 0, visibleSame = 0;
    for (uint32_t v = 1; v + 1 < solo.height; ++v) {
      for (uint32_t u = 1; u + 1 < solo.width; ++u) {
        const size_t i = v * solo.width + u;
        if (solo.truth[i] != 1 || solo.depth[i] == 0 || duo.depth[i] == 0) continue;
        if (duo.truth[i] == 2) {
          ++hidden;
          hiddenNearer += duo.depth[i] <= solo.depth[i];
          continue;
        }
        // Next to person 2's outline the sensor mixes depths: not the same pixel.
        const bool outline = duo.truth[i - 1] == 2 || duo.truth[i + 1] == 2 ||
                             duo.truth[i - solo.width] == 2 || duo.truth[i + solo.width] == 2;
        if (outline) continue;
        ++visible;
        visibleSame += duo.truth[i] == 1 && duo.depth[i] == solo.depth[i];
      }
    }
    SCOPED_TRACE(testing::Message() << "frame " << index);
    EXPECT_GE(hiddenNearer, hidden * 98 / 100);
    EXPECT_GE(visibleSame, visible * 995 / 1000);
    occludedFrames += hidden > 200;
  }
  EXPECT_GT(occludedFrames, 5U) << "the run should show person 2 passing in front of person 1";
}

}  // namespace
}  // namespace telvaro
