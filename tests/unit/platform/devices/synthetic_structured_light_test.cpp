// The structured light model against its physics, from rendered frames and the clean empty
// room: depth steps growing with z^2, the projector's shadow beside near objects, grazing
// angles, edges, wrong depths on shiny surfaces, and the range limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/devices/synthetic_camera.h"
#include "platform/devices/synthetic_room.h"
#include "platform/devices/synthetic_scene.h"
#include "platform/devices/synthetic_script.h"
#include "tests/unit/platform/devices/synthetic_frame.h"

namespace telvaro {
namespace {

constexpr double kBaselineMm = 75.0;  // the projector's offset, to the camera's left

struct CleanRoom {
  std::vector<uint16_t> depth;
  std::vector<Surface> surface;
};

CleanRoom RoomOf(const SyntheticScene& scene, const RoomLayout& layout) {
  CleanRoom room;
  room.depth.resize(static_cast<size_t>(scene.Width()) * scene.Height());
  room.surface.resize(room.depth.size());
  RenderRoom(scene.Camera(), layout, room.depth.data(), room.surface.data());
  return room;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.at(values.size() / 2);
}

// Disparity comes in 1/8 pixel: the depths a flat floor reads as are 8 f b / n, whose steps
// are z^2 / (8 f b), nine times wider at three times the distance.
TEST(StructuredLightTest, DepthStepsGrowWithTheSquareOfTheDistance) {
  const SyntheticScene scene(Parsed("synthetic:users=0,model=sl,tilt=30"));
  const CleanRoom room = RoomOf(scene, LivingRoom());
  const double fb8 = 8.0 * scene.Camera().Focal() * kBaselineMm;
  std::vector<double> steps;
  for (const double z : {1200.0, 3600.0}) {
    std::vector<uint16_t> values;
    for (uint64_t index = 0; index < 6; ++index) {
      const Frame frame = Render(scene, index * 11);
      for (size_t i = 0; i < frame.depth.size(); ++i) {
        const uint16_t d = frame.depth[i];
        if (std::abs(room.depth[i] - z) < 0.05 * z && d != 0 && std::abs(d - room.depth[i]) < 100) {
          values.push_back(d);
        }
      }
    }
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    ASSERT_GT(values.size(), 5U) << z;
    std::vector<double> gaps;
    for (size_t k = 1; k < values.size(); ++k) gaps.push_back(values[k] - values[k - 1]);
    const double step = Median(gaps);
    EXPECT_NEAR(step, z * z / fb8, 0.2 * z * z / fb8 + 0.6) << z;
    steps.push_back(step);
  }
  EXPECT_GT(steps[1], 6.0 * steps[0]);
}

// Seen from the camera, the projector's shadow of a near object falls on the background on
// the side away from the projector, as wide as f b (1/z_near - 1/z_far) pixels.
TEST(StructuredLightTest, ShadowsLieBesideNearObjectsAwayFromTheProjector) {
  const std::string connection = "synthetic:scene=wave";
  const SyntheticScene sl(Parsed(connection));
  const SyntheticScene tof(Parsed(connection + ",model=tof"));
  const CleanRoom room = RoomOf(sl, ScriptOf(SceneScript::Wave).room());
  const double fb = sl.Camera().Focal() * kBaselineMm;
  const uint64_t index = 11 * 30;  // standing, arms down, 2.4 m from the sensor
  const Frame structured = Render(sl, index);
  const Frame timed = Render(tof, index);
  ASSERT_EQ(structured.truth, timed.truth);
  double shadowSide = 0, shadowMissing = 0, otherSide = 0, otherMissing = 0, tofMissing = 0;
  for (uint32_t v = 0; v < structured.height; ++v) {
    uint32_t left = structured.width, right = 0;
    for (uint32_t u = 0; u < structured.width; ++u) {
      if (structured.Truth(u, v) != 1) continue;
      left = std::min(left, u);
      right = std::max(right, u);
    }
    if (left >= right || left < 40 || right + 40 >= structured.width) continue;
    const auto width = [&](uint32_t edge, uint32_t beside) {
      return fb * (1.0 / timed.Depth(edge, v) - 1.0 / room.depth[v * structured.width + beside]);
    };
    if (timed.Depth(right, v) == 0 || timed.Depth(left, v) == 0) continue;
    // Only where the background reads well away from the person (no grazing ceiling).
    bool clear = true;
    for (uint32_t k = 20; k < 26; ++k) {
      clear = clear && structured.Depth(right + k, v) != 0 && structured.Depth(left - k, v) != 0;
    }
    if (!clear) continue;
    const double rightWidth = width(right, right + 20);
    const double leftWidth = width(left, left - 20);
    if (rightWidth < 8.0 || leftWidth < 8.0) continue;
    for (uint32_t k = 2; k + 2 < rightWidth; ++k) {
      shadowSide += 1;
      shadowMissing += structured.Depth(right + k, v) == 0;
      tofMissing += timed.Depth(right + k, v) == 0;
    }
    for (uint32_t k = 2; k + 2 < leftWidth; ++k) {
      otherSide += 1;
      otherMissing += structured.Depth(left - k, v) == 0;
    }
  }
  ASSERT_GT(shadowSide, 300);
  EXPECT_GT(shadowMissing, 0.95 * shadowSide);
  EXPECT_LT(otherMissing, 0.1 * otherSide);
  EXPECT_LT(tofMissing, 0.1 * shadowSide) << "the shadow is the structured light model's";
}

// The sideboard is shiny: at times parts of it read too far or not at all, a pixel not for
// long; a matte wall never reads too far.
TEST(StructuredLightTest, ShinySurfacesGiveWrongDepthsThatComeAndGo) {
  const SyntheticScene scene(Parsed("synthetic:users=0,model=sl"));
  const CleanRoom room = RoomOf(scene, LivingRoom());
  std::vector<uint32_t> wrongFrames(room.depth.size());
  double shiny = 0, shinyWrong = 0, matte = 0, matteWrong = 0;
  constexpr uint32_t kFrames = 30;
  for (uint64_t index = 0; index < kFrames; ++index) {
    const Frame frame = Render(scene, index);
    for (size_t i = 0; i < frame.depth.size(); ++i) {
      if (frame.depth[i] == 0 || room.depth[i] > 7000) continue;
      const bool tooFar = frame.depth[i] > room.depth[i] + 120 + room.depth[i] / 40;
      if (room.surface[i] == Surface::Shiny) {
        shiny += 1;
        shinyWrong += tooFar;
        wrongFrames[i] += tooFar;
      } else {
        matte += 1;
        matteWrong += tooFar;
      }
    }
  }
  ASSERT_GT(shiny, 10000);
  EXPECT_GT(shinyWrong, 0.05 * shiny);
  EXPECT_LT(shinyWrong, 0.4 * shiny);
  EXPECT_LT(matteWrong, 0.002 * matte);
  EXPECT_LT(*std::max_element(wrongFrames.begin(), wrongFrames.end()), kFrames * 2 / 3)
      << "wrong depths flicker: no pixel is wrong most of the time";
}

// The floor, 1 m below the sensor, is seen at tan(incidence) = distance / 1 m: the pattern
// holds up to about 70 degrees (2.75 m) and fades out to 82 degrees (7.1 m).
TEST(StructuredLightTest, TheFloorFadesAtGrazingAngles) {
  const SyntheticScene scene(Parsed("synthetic:users=0,model=sl"));
  const CleanRoom room = RoomOf(scene, LivingRoom());
  const SyntheticCamera& camera = scene.Camera();
  double near = 0, nearMissing = 0, far = 0, farMissing = 0;
  for (uint64_t index = 0; index < 4; ++index) {
    const Frame frame = Render(scene, index * 13);
    for (uint32_t v = 0; v < frame.height; ++v) {
      for (uint32_t u = 0; u < frame.width; ++u) {
        const size_t i = static_cast<size_t>(v) * frame.width + u;
        const double z = room.depth[i] / 1000.0;
        const Vec3 p = camera.Position() +
                       camera.DirectionToWorld({camera.RayX(u) * z, camera.RayY(v) * z, z});
        if (std::abs(p.y) > 0.01 || std::abs(p.x) > 1.0) continue;  // the floor's middle
        if (std::abs(p.z - 2.2) < 0.2) {
          near += 1;
          nearMissing += frame.depth[i] == 0;
        } else if (std::abs(p.z - 5.0) < 0.2) {
          far += 1;
          farMissing += frame.depth[i] == 0;
        }
      }
    }
  }
  ASSERT_GT(near, 1000);
  ASSERT_GT(far, 200);
  EXPECT_LT(nearMissing, 0.02 * near);
  // (5 - 2.75) / (7.1 - 2.75) of it lost.
  EXPECT_NEAR(farMissing / far, 0.52, 0.1);
}

// Beside a person's outline, on the side the projector lights, the background pixel is
// missing half the time and a quarter of the time flies between person and background.
TEST(StructuredLightTest, EdgesFlyOrGoMissing) {
  const SyntheticScene scene(Parsed("synthetic:users=3,model=sl"));
  const SyntheticScene clean(Parsed("synthetic:users=3,model=tof"));
  double edges = 0, missing = 0, flying = 0;
  for (uint64_t index = 0; index < 300; index += 10) {
    const Frame frame = Render(scene, index);
    const Frame reference = Render(clean, index);
    for (uint32_t v = 1; v + 1 < frame.height; ++v) {
      for (uint32_t u = 1; u + 1 < frame.width; ++u) {
        const size_t i = static_cast<size_t>(v) * frame.width + u;
        // A room pixel left of a person pixel, with only room above, below and for 40 pixels
        // to its left (nothing there to cast a shadow on it).
        bool room = frame.truth[i] == 0 && frame.truth[i + 1] != 0 && u > 40 &&
                    frame.truth[i - frame.width] == 0 && frame.truth[i + frame.width] == 0;
        for (uint32_t k = 1; room && k <= 40; ++k) room = frame.truth[i - k] == 0;
        if (!room) continue;
        const double person = reference.depth[i + 1];
        const double behind = reference.depth[i - 1];  // the room, near enough
        if (person == 0 || behind == 0 || behind < person + 600 || behind > 6500) continue;
        edges += 1;
        const double d = frame.depth[i];
        missing += d == 0;
        flying += d > person + 0.1 * (behind - person) && d < behind - 0.1 * (behind - person);
      }
    }
  }
  ASSERT_GT(edges, 300);
  EXPECT_NEAR(missing / edges, 0.5, 0.08);
  // A quarter, less those that land within a tenth of either side.
  EXPECT_NEAR(flying / edges, 0.25 * 0.8, 0.06);
}

TEST(StructuredLightTest, NothingNearerThanTheMinimumOrBeyondTheRange) {
  const SyntheticScene scene(Parsed("synthetic:scene=near-far,size=320x240"));
  const CleanRoom room = RoomOf(scene, ScriptOf(SceneScript::NearFar).room());
  const Frame frame = Render(scene, 5 * 30);
  size_t beyond = 0, near = 0;
  for (size_t i = 0; i < frame.depth.size(); ++i) {
    if (room.depth[i] > 7100 && frame.truth[i] == 0) {
      ++beyond;
      EXPECT_EQ(frame.depth[i], 0) << i;
    }
    if (frame.depth[i] != 0) {
      EXPECT_GE(frame.depth[i], 390) << i;
    }
    near += frame.truth[i] == 1 && frame.depth[i] == 0;
  }
  EXPECT_GT(beyond, 1000U) << "the hall's back wall lies beyond the range";
  EXPECT_GT(near, 100U) << "the near person's nearest parts are too near";
}

}  // namespace
}  // namespace telvaro
