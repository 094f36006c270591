// The simulated scene's scripts: their length, who and what is where at key moments (seen
// through the truth and the depth), postures, truth against the empty room, camera keys,
// and determinism.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "framework/telvaro.h"
#include "platform/devices/synthetic_camera.h"
#include "platform/devices/synthetic_room.h"
#include "platform/devices/synthetic_scene.h"
#include "platform/devices/synthetic_script.h"
#include "tests/unit/platform/devices/synthetic_frame.h"

namespace telvaro {
namespace {

constexpr const char* kScripts[] = {"door",         "chair", "box",      "carry", "sit",  "still",
                                    "side-by-side", "child", "near-far", "crowd", "wave", "cross"};
constexpr uint16_t kFirstObject = kTruthObjectBit | 1;

uint64_t FrameAt(double seconds, uint32_t fps = 30) {
  return static_cast<uint64_t>(std::llround(seconds * fps));
}

// The world points (metres) of the pixels with truth `label` and a depth.
struct Seen {
  size_t pixels = 0;  // with the label, with or without depth
  std::vector<double> x, y, z;
  static double Quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values.at(static_cast<size_t>(q * static_cast<double>(values.size() - 1)));
  }
};

Seen SeenAs(const SyntheticScene& scene, const Frame& frame, uint16_t label) {
  const SyntheticCamera& camera = scene.Camera();
  Seen seen;
  for (uint32_t v = 0; v < frame.height; ++v) {
    for (uint32_t u = 0; u < frame.width; ++u) {
      if (frame.Truth(u, v) != label) continue;
      ++seen.pixels;
      const double z = frame.Depth(u, v) / 1000.0;
      if (z == 0.0) continue;
      const Vec3 p =
          camera.Position() + camera.DirectionToWorld({camera.RayX(u) * z, camera.RayY(v) * z, z});
      seen.x.push_back(p.x);
      seen.y.push_back(p.y);
      seen.z.push_back(p.z);
    }
  }
  return seen;
}

TEST(SyntheticScriptTest, ScriptsLastTenToThirtySecondsAndTheWalkForEver) {
  EXPECT_EQ(SyntheticScene(Parsed("synthetic:size=64x48")).FrameCount(), 0U);
  EXPECT_EQ(SyntheticScene(Parsed("synthetic:scene=walk,size=64x48")).FrameCount(), 0U);
  for (const char* script : kScripts) {
    SCOPED_TRACE(script);
    const std::string base = std::string("synthetic:size=64x48,scene=") + script;
    const SyntheticConfig config = Parsed(base);
    const SyntheticScene scene(config);
    const uint64_t frames = scene.FrameCount();
    // Every person and object of the script is in the scene.
    EXPECT_EQ(scene.PeopleCount(), ScriptOf(config.scene).people.size());
    EXPECT_EQ(scene.ObjectCount(), ScriptOf(config.scene).objects.size());
    EXPECT_GE(frames, 300U);
    EXPECT_LE(frames, 900U);
    EXPECT_EQ(SyntheticScene(Parsed(base + ",fps=10")).FrameCount() * 3, frames);
  }
}

struct Placement {
  const char* connection;
  double seconds;
  uint16_t label;
  bool present;
  double x = 0.0;  // where the label's visible surface lies (median), world metres
  double z = 0.0;
  double tolerance = 0.35;
  double zTolerance = tolerance;
};

// Positions written out from the scripts' stories, not read from their tables.
TEST(SyntheticScriptTest, PeopleAndObjectsAreWhereTheScriptSays) {
  const Placement cases[] = {
      {"scene=door", 1.0, kFirstObject, true, 0.75, 4.98, 0.1},        // closed in the back wall
      {"scene=door", 1.0, 1, false},                                   // behind the closed door
      {"scene=door", 9.0, kFirstObject, true, 0.28, 4.55, 0.1, 0.45},  // open: edge-on
      {"scene=door", 6.0, 1, true, 0.28, 3.6},
      {"scene=door", 15.0, kFirstObject, true, 0.75, 4.98, 0.1},  // closed again
      {"scene=door", 15.0, 1, false},
      {"scene=chair", 1.0, kFirstObject, true, 0.2, 2.5},
      {"scene=chair", 15.0, kFirstObject, true, -1.35, 2.5},
      {"scene=chair", 15.0, 1, false},
      {"scene=box", 1.0, kFirstObject, false},  // still outside the hall
      {"scene=box", 10.0, kFirstObject, true, -0.7, 3.0},
      {"scene=box", 10.0, 1, true, 0.0, 5.25},
      {"scene=carry", 10.0, kFirstObject, true, 0.63, 3.32},
      {"scene=carry", 10.0, 1, false},
      {"scene=sit", 2.0, 1, true, -0.4, 2.6},
      {"scene=sit", 2.0, kFirstObject, true, -0.4, 2.6, 0.45},
      {"scene=still", 0.0, 1, true, -1.0, 2.6},
      {"scene=still", 0.0, 2, true, 0.9, 4.0},
      {"scene=still", 0.0, 3, true, 2.2, 6.3, 0.45},
      {"scene=still", 19.9, 1, true, -1.0, 2.6},
      {"scene=side-by-side", 0.0, 1, false},
      {"scene=side-by-side", 7.0, 1, true, -0.235, 2.15, 0.15},
      {"scene=side-by-side", 7.0, 2, true, 0.235, 2.15, 0.15},
      {"scene=child", 4.0, 1, true, 0.9, 3.75},
      {"scene=child", 4.0, 2, true, -0.3, 2.25},
      {"scene=near-far", 5.0, 1, true, -0.2, 0.5, 0.2},
      {"scene=near-far", 5.0, 2, true, 1.6, 6.3, 0.45},
      {"scene=crowd", 5.0, 1, true, 1.43, 2.65},
      {"scene=crowd", 5.0, 2, true, 0.71, 3.25},
      {"scene=crowd", 5.0, 3, true, 0.1, 3.75},
      {"scene=crowd", 5.0, 4, true, 2.43, 3.6},
      {"scene=crowd", 5.0, 5, true, -2.0, 2.7, 0.5},
      {"scene=crowd", 19.0, 5, true, 0.4, 6.25},
      {"scene=wave", 6.0, 1, true, 0.1, 2.35},
      {"scene=cross", 2.0, 1, true, -0.4, 2.75},
      {"scene=cross", 0.5, 3, true, -0.9, 3.55},
      {"scene=cross", 12.0, 4, true, 0.95, 1.95},
  };
  for (const Placement& c : cases) {
    const std::string connection = std::string("synthetic:size=320x240,") + c.connection;
    SCOPED_TRACE(testing::Message()
                 << connection << " at " << c.seconds << " s, label " << c.label);
    const SyntheticScene scene(Parsed(connection));
    const Frame frame = Render(scene, FrameAt(c.seconds));
    const Seen seen = SeenAs(scene, frame, c.label);
    if (!c.present) {
      EXPECT_EQ(seen.pixels, 0U);
      continue;
    }
    ASSERT_GT(seen.x.size(), 50U);
    EXPECT_NEAR(Seen::Quantile(seen.x, 0.5), c.x, c.tolerance);
    EXPECT_NEAR(Seen::Quantile(seen.z, 0.5), c.z, c.zTolerance);
  }
}

// The top of a label's surface above the floor (metres), robust to a few noisy pixels.
double Top(const char* connection, double seconds, uint16_t label) {
  const SyntheticScene scene(Parsed(std::string("synthetic:size=320x240,") + connection));
  const Seen seen = SeenAs(scene, Render(scene, FrameAt(seconds)), label);
  EXPECT_GT(seen.y.size(), 50U) << connection << " at " << seconds << " s";
  return seen.y.empty() ? 0.0 : Seen::Quantile(seen.y, 0.99);
}

TEST(SyntheticScriptTest, PosturesChangeTheShapeAsScripted) {
  // Seated a person's head is lower than standing by far more than the sway.
  const double seated = Top("scene=sit,model=tof", 2.0, 1);
  EXPECT_LT(seated, 1.45);
  EXPECT_GT(Top("scene=sit,model=tof", 9.0, 1), seated + 0.3);
  EXPECT_GT(Top("scene=sit,model=tof", 19.0, 1), seated - 0.05) << "seated again at the end";
  EXPECT_LT(Top("scene=sit,model=tof", 19.0, 1), seated + 0.05);
  // The child is 1.05 m tall.
  EXPECT_NEAR(Top("scene=child", 4.0, 2), 1.05, 0.08);
  // A waving hand reaches above the head.
  EXPECT_GT(Top("scene=wave,model=tof", 6.0, 1), Top("scene=wave,model=tof", 11.0, 1) + 0.15);
  // A carried box is held high; set down it rests on the floor.
  EXPECT_GT(Top("scene=carry,model=tof", 1.0, kFirstObject), 1.1);
  EXPECT_NEAR(Top("scene=carry,model=tof", 10.0, kFirstObject), 0.38, 0.05);
}

TEST(SyntheticScriptTest, SideBySidePeopleTouchInTheImage) {
  const SyntheticScene scene(Parsed("synthetic:size=320x240,scene=side-by-side"));
  const Frame frame = Render(scene, FrameAt(7.0));
  size_t touching = 0;
  for (uint32_t v = 0; v < frame.height; ++v) {
    for (uint32_t u = 0; u + 1 < frame.width; ++u) {
      touching += frame.Truth(u, v) == 1 && frame.Truth(u + 1, v) == 2;
      touching += frame.Truth(u, v) == 2 && frame.Truth(u + 1, v) == 1;
    }
  }
  EXPECT_GT(touching, 20U);
}

// Against the clean empty room of the script's own room and camera: a person's or object's
// pixels are nearer, the room's pixels at the room's depth. A person drawn without truth, or
// truth without a person, fails.
TEST(SyntheticScriptTest, TruthAgreesWithTheDepth) {
  for (const char* script : kScripts) {
    if (std::string(script) == "door") continue;  // the closed door lies 2 cm off the wall
    SCOPED_TRACE(script);
    const SyntheticConfig config =
        Parsed(std::string("synthetic:size=320x240,model=tof,scene=") + script);
    const SyntheticScene scene(config);
    std::vector<uint16_t> room(static_cast<size_t>(scene.Width()) * scene.Height());
    std::vector<Surface> surfaces(room.size());
    RenderRoom(scene.Camera(), ScriptOf(config.scene).room(), room.data(), surfaces.data());
    double labelled = 0, nearer = 0, wellNearer = 0, background = 0, atRoom = 0;
    for (const double seconds : {0.5, 4.0, 7.0, 12.0}) {
      const Frame frame = Render(scene, FrameAt(seconds));
      for (size_t i = 0; i < room.size(); ++i) {
        if (frame.depth[i] == 0 || room[i] >= 8000) continue;
        if (frame.truth[i] != 0) {
          labelled += 1;
          nearer += frame.depth[i] < room[i];
          wellNearer += frame.depth[i] + 100 < room[i];
        } else {
          background += 1;
          atRoom += std::abs(frame.depth[i] - room[i]) < 0.03 * room[i] + 10;
        }
      }
    }
    EXPECT_GT(labelled, 2000);
    EXPECT_GT(nearer, labelled * 0.97);
    EXPECT_GT(wellNearer, labelled * 0.85);
    EXPECT_GT(atRoom, background * 0.99);
  }
}

TEST(SyntheticScriptTest, TruthCoversPixelsWithoutDepth) {
  // The dark clothes of person 2 lose much of the structured light pattern.
  const SyntheticScene scene(Parsed("synthetic:size=320x240,scene=side-by-side"));
  const Frame frame = Render(scene, FrameAt(7.0));
  size_t pixels = 0, missing = 0;
  for (size_t i = 0; i < frame.depth.size(); ++i) {
    if (frame.truth[i] != 2) continue;
    ++pixels;
    missing += frame.depth[i] == 0;
  }
  EXPECT_GT(pixels, 1000U);
  EXPECT_GT(missing, pixels * 3 / 10);
  EXPECT_EQ(std::count(frame.truth.begin(), frame.truth.end(), 0xABCD), 0);
}

TEST(SyntheticScriptTest, LabelsAreThePeopleAndObjectsOfTheScript) {
  const SyntheticScene scene(Parsed("synthetic:size=160x120,scene=crowd"));
  EXPECT_EQ(scene.PeopleCount(), 5U);
  EXPECT_EQ(scene.ObjectCount(), 0U);
  std::vector<bool> seen(65536);
  for (uint64_t index = 0; index < scene.FrameCount(); index += 10) {
    for (const uint16_t label : Render(scene, index).truth) seen[label] = true;
  }
  for (uint32_t label = 1; label <= 5; ++label) EXPECT_TRUE(seen[label]) << label;
  for (uint32_t label = 6; label < seen.size(); ++label) EXPECT_FALSE(seen[label]) << label;
  const SyntheticScene door(Parsed("synthetic:size=160x120,scene=door"));
  EXPECT_EQ(door.PeopleCount(), 1U);
  EXPECT_EQ(door.ObjectCount(), 1U);
}

// The camera keys, checked against the documented conventions written out here: tilt turns
// the view down about the camera's x axis, then roll about the optical axis lowers the
// camera's right. Every floor pixel of the empty room must lie on the floor.
TEST(SyntheticScriptTest, CameraKeysPlaceTheCamera) {
  struct Case {
    double fov, height, tilt, roll;
  };
  for (const Case c : {Case{58, 1.0, 3, 0}, Case{70, 1.6, 25, 10}, Case{45, 2.5, 40, -20},
                       Case{90, 0.5, -5, 30}}) {
    SCOPED_TRACE(testing::Message() << c.fov << " " << c.height << " " << c.tilt << " " << c.roll);
    const std::string connection =
        "synthetic:users=0,model=tof,size=320x240,fov=" + std::to_string(c.fov) +
        ",height=" + std::to_string(c.height) + ",tilt=" + std::to_string(c.tilt) +
        ",roll=" + std::to_string(c.roll);
    const SyntheticScene scene(Parsed(connection));
    const double f = 160.0 / std::tan(c.fov * std::numbers::pi / 360.0);
    EXPECT_NEAR(scene.Camera().Focal(), f, 1e-9);
    EXPECT_EQ(scene.Camera().CentreU(), 160.0);
    EXPECT_EQ(scene.Camera().CentreV(), 120.0);
    const double t = c.tilt * std::numbers::pi / 180.0;
    const double r = c.roll * std::numbers::pi / 180.0;
    // The camera's axes in world coordinates: x (right), y (down), z (forward).
    const Vec3 level{1, 0, 0};
    const Vec3 down0{0, -std::cos(t), -std::sin(t)};
    const Vec3 right = std::cos(r) * level + std::sin(r) * down0;
    const Vec3 down = std::cos(r) * down0 - std::sin(r) * level;
    const Vec3 forward{0, -std::sin(t), std::cos(t)};
    const Frame frame = Render(scene, 7);
    std::vector<double> heights;  // of what is seen low and away from walls and furniture
    for (uint32_t v = 0; v < 240; v += 2) {
      for (uint32_t u = 0; u < 320; u += 2) {
        const double z = frame.Depth(u, v) / 1000.0;
        if (z == 0.0) continue;
        const Vec3 p = Vec3{0, c.height, 0} + ((u + 0.5 - 160.0) / f * z) * right +
                       ((v + 0.5 - 120.0) / f * z) * down + z * forward;
        bool open = std::abs(p.x) < 2.6 && p.z < 5.5;
        for (const FloorRect& rect : RoomObstacles()) {
          open = open && !(p.x > rect.x0 - 0.1 && p.x < rect.x1 + 0.1 && p.z > rect.z0 - 0.1 &&
                           p.z < rect.z1 + 0.1);
        }
        if (p.y < 0.3 && open) heights.push_back(std::abs(p.y));
      }
    }
    // That is the floor, give or take the noise and mixed pixels at the furniture's feet.
    ASSERT_GT(heights.size(), 200U);
    EXPECT_LT(Seen::Quantile(heights, 0.5), 0.01);
    EXPECT_LT(Seen::Quantile(heights, 0.9), 0.03);
  }
  // A script's own camera, and the keys over it.
  EXPECT_NEAR(SyntheticScene(Parsed("synthetic:scene=door")).Camera().Focal(),
              320.0 / std::tan(35.0 * std::numbers::pi / 180.0), 1e-9);
  EXPECT_NEAR(SyntheticScene(Parsed("synthetic:scene=door,fov=50")).Camera().Focal(),
              320.0 / std::tan(25.0 * std::numbers::pi / 180.0), 1e-9);
  EXPECT_EQ(SyntheticScene(Parsed("synthetic:scene=door,height=3")).Camera().Pose().heightM, 3.0);
  EXPECT_EQ(SyntheticScene(Parsed("synthetic:scene=door")).Model(), SensorModel::StructuredLight);
  EXPECT_EQ(SyntheticScene(Parsed("synthetic:scene=door,model=tof")).Model(),
            SensorModel::TimeOfFlight);
  EXPECT_EQ(SyntheticScene(Parsed("synthetic")).Model(), SensorModel::TimeOfFlight);
}

TEST(SyntheticScriptTest, SameConnectionRendersTheSameFrames) {
  for (const char* connection :
       {"synthetic:size=320x240,scene=door", "synthetic:size=320x240,scene=crowd,seed=9",
        "synthetic:size=320x240,scene=wave,model=tof", "synthetic:size=320x240,model=sl,users=3"}) {
    SCOPED_TRACE(connection);
    const SyntheticScene first(Parsed(connection));
    const SyntheticScene second(Parsed(connection));
    for (const uint64_t index : {0ULL, 123ULL, 299ULL}) {
      const Frame a = Render(first, index);
      const Frame b = Render(second, index);
      EXPECT_EQ(a.depth, b.depth);
      EXPECT_EQ(a.truth, b.truth);
      // Without a truth buffer, the same depth.
      std::vector<uint16_t> depth(a.depth.size());
      first.Render(index, depth.data(), nullptr);
      EXPECT_EQ(depth, a.depth);
    }
  }
}

TEST(SyntheticScriptTest, ThreadsRenderingOneScriptGetTheSameFrames) {
  const SyntheticScene scene(Parsed("synthetic:size=320x240,scene=side-by-side"));
  std::vector<std::vector<uint16_t>> expected;
  auto render = [&scene](uint64_t index) {
    std::vector<uint16_t> depth(static_cast<size_t>(scene.Width()) * scene.Height());
    scene.Render(index, depth.data(), nullptr);
    return depth;
  };
  for (uint64_t index = 0; index < 20; ++index) expected.push_back(render(index * 20));
  std::vector<std::vector<std::vector<uint16_t>>> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&render, &result] {
      for (uint64_t index = 0; index < 20; ++index) result.push_back(render(index * 20));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

TEST(SyntheticScriptTest, PastTheEndTheLastMomentStays) {
  const SyntheticScene scene(Parsed("synthetic:size=160x120,scene=carry"));
  const uint64_t last = scene.FrameCount() - 1;
  EXPECT_EQ(Render(scene, last).truth, Render(scene, last + 1000).truth);
}

}  // namespace
}  // namespace telvaro
