// The analysis on small hand-made rooms, one fixture per way a scene analysis
// goes wrong in rooms it was not tuned on: people standing still from the
// first frame (adults, a child, another camera), objects that are moved and
// stop, a chair pushed by a person and let go, depth that goes missing and
// comes back, wrong far depths, people touching side by side, dark clothes,
// people passing in front of each other, a waving arm, a person who stands
// still for minutes, a floor seen only along the bottom of the view, a wall
// that never gives depth, a surface left at the view's side where nothing
// was learnt.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "modules/dravenholt/scene_analyzer.h"
#include "tests/unit/modules/room_fixture.h"

namespace dravenholt {
namespace {

using testing::AddPerson;
using testing::RoomCamera;
using testing::RoomFixture;
using testing::WorldBox;

constexpr uint16_t kBox = kTruthObjectBit | 1;

// What the labels of one frame say about the truth.
struct FrameScore {
  // Per person id: the label covering most of it and its IoU (pixels with depth).
  std::array<uint16_t, 4> label{};
  std::array<double, 4> iou{};
  // Labelled pixels on no person.
  uint32_t falsePixels = 0;
  // Per person id: its pixels under another label than its own.
  std::array<uint32_t, 4> strayPixels{};
};

FrameScore ScoreFrame(const RoomFixture& room, const uint16_t* labels) {
  const size_t pixels = size_t{room.Width()} * room.Height();
  std::array<std::array<uint32_t, kMaxUsers + 1>, 4> overlap{};
  std::array<uint32_t, 4> truthArea{};
  std::array<uint32_t, kMaxUsers + 1> labelArea{};
  FrameScore score;
  for (size_t i = 0; i < pixels; ++i) {
    if (room.Depth()[i] == 0) continue;
    const uint16_t truth = room.Truth()[i];
    const uint16_t label = labels[i] <= kMaxUsers ? labels[i] : 0;
    const bool person = truth >= 1 && truth < 4;
    ++labelArea[label];
    if (person) {
      ++truthArea[truth];
      ++overlap[truth][label];
    } else if (label != 0) {
      ++score.falsePixels;
    }
  }
  for (uint16_t id = 1; id < 4; ++id) {
    for (uint16_t label = 1; label <= kMaxUsers; ++label) {
      if (overlap[id][label] > overlap[id][score.label[id]]) score.label[id] = label;
    }
    const uint16_t label = score.label[id];
    if (label == 0) continue;
    for (uint16_t other = 1; other <= kMaxUsers; ++other) {
      if (other != label) score.strayPixels[id] += overlap[id][other];
    }
    score.iou[id] = static_cast<double>(overlap[id][label]) /
                    (truthArea[id] + labelArea[label] - overlap[id][label]);
  }
  return score;
}

// A little under what a person's box silhouette gets, edges and feet included.
constexpr double kMinIoU = 0.8;

struct StillCase {
  const char* name;
  RoomCamera camera;
  std::vector<WorldBox> scene;
  uint16_t people;
};

std::vector<WorldBox> People(std::initializer_list<std::array<double, 3>> people) {
  std::vector<WorldBox> boxes;
  uint16_t id = 1;
  for (const auto& [x, z, height] : people) AddPerson(&boxes, id++, x, z, height);
  return boxes;
}

// They are background in the first frame and never move: they are found by
// their shape within a second and keep their labels.
TEST(SceneFixtureTest, PeopleStillFromTheFirstFrameAreFoundByShape) {
  const RoomCamera wide{160, 120, 70, 2.0, 25};
  const RoomCamera finer{320, 240, 58, 1.0, 3};
  const StillCase cases[] = {
      {"adult", {}, People({{0.3, 3.0, 1.75}}), 1},
      {"child", {}, People({{-0.5, 2.5, 1.1}}), 1},
      {"two apart", {}, People({{-0.9, 3.2, 1.8}, {0.9, 3.8, 1.6}}), 2},
      {"wide camera up high", wide, People({{0.2, 3.0, 1.7}}), 1},
      {"finer, level camera", finer, People({{-0.4, 2.2, 1.65}, {1.0, 4.5, 1.9}}), 2},
      {"half out of view at a side", {}, People({{-1.78, 3.0, 1.75}}), 1},
      // Joined to the wall within the step tolerance.
      {"half out of view at a side, just before the wall", {160, 120, 50, 1.2, 0},
       People({{2.55, 5.7, 1.75}}), 1},
  };
  for (const StillCase& c : cases) {
    RoomFixture room(c.camera);
    room.Render(c.scene);
    SceneAnalyzer analyzer;
    for (uint32_t frame = 0; frame < 900; ++frame) {
      const uint16_t* labels =
          analyzer.Analyze(room.Width(), room.Height(), room.Depth(), room.Intrinsics());
      if (frame < 30) continue;
      const FrameScore score = ScoreFrame(room, labels);
      for (uint16_t id = 1; id <= c.people; ++id) {
        ASSERT_GE(score.iou[id], kMinIoU) << c.name << ", person " << id << ", frame " << frame;
      }
      ASSERT_TRUE(c.people < 2 || score.label[1] != score.label[2]) << c.name;
      ASSERT_LT(score.falsePixels, 20u) << c.name << ", frame " << frame;
    }
  }
}

// An object is slid in and stops: it may be taken for someone while it moves,
// but no label stays on it 2 s (60 frames) after it stops.
TEST(SceneFixtureTest, ObjectsThatStopAreGivenBack) {
  struct ObjectCase {
    const char* name;
    double width, height, depth;  // m
  };
  const ObjectCase cases[] = {
      {"box", 0.5, 0.45, 0.4},
      {"door-sized panel", 0.85, 2.0, 0.05},
      {"tall narrow cabinet", 0.45, 1.6, 0.4},
  };
  constexpr uint32_t kMoveFrom = 30;
  constexpr uint32_t kStopAt = 90;
  constexpr uint32_t kGivenBackBy = kStopAt + 60;
  for (const ObjectCase& c : cases) {
    RoomFixture room(RoomCamera{});
    SceneAnalyzer analyzer;
    uint32_t lastFalse = 0;
    for (uint32_t frame = 0; frame < 400; ++frame) {
      std::vector<WorldBox> scene;
      if (frame >= kMoveFrom) {
        const uint32_t moved = std::min(frame, kStopAt) - kMoveFrom;
        const double x = -2.2 + 0.03 * moved;
        scene.push_back({x, 0, 3.0, x + c.width, c.height, 3.0 + c.depth, kBox});
      }
      room.Render(scene);
      const uint16_t* labels =
          analyzer.Analyze(room.Width(), room.Height(), room.Depth(), room.Intrinsics());
      if (ScoreFrame(room, labels).falsePixels > 0) lastFalse = frame;
    }
    std::printf("%s: last labelled %d frames after it stopped\n", c.name,
                static_cast<int>(lastFalse) - static_cast<int>(kStopAt));
    EXPECT_LT(lastFalse, kGivenBackBy) << c.name;
  }
}

// A person walks up to a chair, pushes it aside with a hand on its back, lets
// go and walks on: the person keeps their label, and the chair is never anyone
// once they have let go (neither keeping the person's label nor taking one,
// though its back is a top over a seat like a small head over a body).
void PushChairAndWalkOn(const RoomCamera& camera) {
  constexpr uint32_t kPushFrom = 60;
  constexpr uint32_t kLetGo = 120;
  constexpr uint32_t kWalkOn = 130;
  RoomFixture room(camera);
  SceneAnalyzer analyzer;
  uint16_t label = 0;
  const double tilt = camera.tiltDownDegrees;
  for (uint32_t frame = 0; frame < 200; ++frame) {
    const double chair = 0.3 - 0.02 * (std::clamp(frame, kPushFrom, kLetGo) - kPushFrom);
    const double person = frame < kPushFrom ? chair + 0.76 + 0.015 * (kPushFrom - frame)
                          : frame < kWalkOn ? chair + 0.76
                                            : chair + 0.76 + 0.03 * (frame - kWalkOn);
    std::vector<WorldBox> scene = {
        {chair, 0, 3.0, chair + 0.46, 0.45, 3.44, kBox},      // seat
        {chair, 0.45, 3.40, chair + 0.46, 0.95, 3.44, kBox},  // back
    };
    AddPerson(&scene, 1, person, 3.22, 1.75, frame < kPushFrom || frame >= kWalkOn);
    if (frame >= kPushFrom && frame < kWalkOn) {
      scene.push_back({chair + 0.3, 0.85, 3.3, person - 0.23, 0.95, 3.38, 1});  // the arm
    }
    room.Render(scene);
    const FrameScore score = ScoreFrame(
        room, analyzer.Analyze(room.Width(), room.Height(), room.Depth(), room.Intrinsics()));
    if (frame < 30) continue;
    if (label == 0) label = score.label[1];
    ASSERT_EQ(score.label[1], label) << "tilt " << tilt << ", frame " << frame;
    if (frame >= kWalkOn + 10) {
      ASSERT_GE(score.iou[1], kMinIoU) << "tilt " << tilt << ", frame " << frame;
      ASSERT_LT(score.falsePixels, 20u) << "tilt " << tilt << ", frame " << frame;
    }
  }
}

TEST(SceneFixtureTest, ChairPushedAndLetGoIsNoOne) {
  PushChairAndWalkOn(RoomCamera{320, 240, 70, 1.2, 0});
  PushChairAndWalkOn(RoomCamera{320, 240, 58, 2.6, 25});
}

// Sensor faults on an empty room: no depth for three seconds in a patch (a
// projector shadow), then the old depth again; and a shiny patch whose depth
// is wrong, farther, in short bursts. Neither is ever anyone.
TEST(SceneFixtureTest, MissingAndWrongFarDepthsAreNoOne) {
  struct FaultCase {
    const char* name;
    bool shadow;
  };
  for (const FaultCase c : {FaultCase{"shadow", true}, FaultCase{"shiny", false}}) {
    RoomFixture room(RoomCamera{});
    SceneAnalyzer analyzer;
    for (uint32_t frame = 0; frame < 300; ++frame) {
      room.Render({});
      if (c.shadow && frame >= 30 && frame < 120) room.Drop(60, 10, 100, 60);
      if (!c.shadow && frame >= 30 && frame % 5 < 2) room.PushBack(40, 70, 90, 110, 1500);
      const uint16_t* labels =
          analyzer.Analyze(room.Width(), room.Height(), room.Depth(), room.Intrinsics());
      ASSERT_EQ(ScoreFrame(room, labels).falsePixels, 0u) << c.name << ", frame " << frame;
    }
  }
}

// The wall behind never gives depth (too dark, too far): someone walking in
// front of it is found all the same, though nothing was ever learnt behind them.
TEST(SceneFixtureTest, PersonBeforeAWallWithoutDepthIsFound) {
  RoomFixture room(RoomCamera{});
  SceneAnalyzer analyzer;
  std::vector<uint16_t> depth(size_t{room.Width()} * room.Height());
  uint32_t found = 0;
  for (uint32_t frame = 0; frame < 150; ++frame) {
    std::vector<WorldBox> scene;
    if (frame >= 30) AddPerson(&scene, 1, -1.5 + 0.02 * (frame - 30), 3.2, 1.7, frame % 16 < 8);
    room.Render(scene);
    for (size_t i = 0; i < depth.size(); ++i) {
      const bool wall = room.Truth()[i] == 0 && i < size_t{room.Width()} * room.Height() * 2 / 3;
      depth[i] = wall ? 0 : room.Depth()[i];
    }
    const uint16_t* labels =
        analyzer.Analyze(room.Width(), room.Height(), depth.data(), room.Intrinsics());
    if (frame >= 60 && ScoreFrame(room, labels).iou[1] >= kMinIoU) ++found;
  }
  EXPECT_GE(found, 80u);
}

// A dark box at the side of the view gives no depth in the first frame, so
// nothing is learnt behind it; it is slid out of view and leaves a cabinet,
// cut by the image's side, where the background is unknown (the rest of the
// cabinet was seen beside it): no one, though it appears at the side like
// someone walking in.
TEST(SceneFixtureTest, SurfaceLeftAtTheSideWhereNothingWasLearntIsNoOne) {
  constexpr uint16_t kDarkBox = kTruthObjectBit | 2;
  RoomFixture room(RoomCamera{});
  SceneAnalyzer analyzer;
  std::vector<uint16_t> depth(size_t{room.Width()} * room.Height());
  for (uint32_t frame = 0; frame < 200; ++frame) {
    const double box = -2.4 - 0.06 * (std::clamp(frame, 30u, 50u) - 30);
    room.Render({{-3.5, 0, 4.0, -1.0, 1.0, 4.4, kBox},
                 {-2.3, 1.0, 4.1, -2.0, 1.4, 4.3, kBox},  // a lamp on it
                 {box, 0, 3.0, box + 1.05, 1.5, 3.1, kDarkBox}});
    for (size_t i = 0; i < depth.size(); ++i) {
      depth[i] = room.Truth()[i] == kDarkBox ? 0 : room.Depth()[i];
    }
    const uint16_t* labels =
        analyzer.Analyze(room.Width(), room.Height(), depth.data(), room.Intrinsics());
    ASSERT_EQ(ScoreFrame(room, labels).falsePixels, 0u) << "frame " << frame;
  }
}

// Two people walk in side by side, touching all the way: one cluster, two
// heads, two labels that stay with them.
TEST(SceneFixtureTest, TouchingPeopleSideBySideAreTwo) {
  RoomFixture room(RoomCamera{320, 240, 58, 1.2, 10});
  SceneAnalyzer analyzer;
  std::array<uint16_t, 3> first{};
  for (uint32_t frame = 0; frame < 150; ++frame) {
    const double x = -3.0 + 0.025 * std::min(frame, 110u);
    std::vector<WorldBox> scene;
    AddPerson(&scene, 1, x, 3.0, 1.75, frame < 110 && frame % 20 < 10);
    AddPerson(&scene, 2, x + 0.47, 3.05, 1.7, frame < 110 && frame % 20 >= 10);
    room.Render(scene);
    const uint16_t* labels =
        analyzer.Analyze(room.Width(), room.Height(), room.Depth(), room.Intrinsics());
    if (frame < 80) continue;  // until both are well in view
    const FrameScore score = ScoreFrame(room, labels);
    for (uint16_t id = 1; id <= 2; ++id) {
      ASSERT_GE(score.iou[id], 0.7) << "person " << id << ", frame " << frame;
      if (first[id] == 0) first[id] = score.label[id];
      ASSERT_EQ(score.label[id], first[id]) << "person " << id << ", frame " << frame;
    }
    ASSERT_NE(score.label[1], score.label[2]) << "frame " << frame;
  }
}

// A person in dark clothes walks across: no depth in blotches wider than the
// gaps bridged in unknown surroundings, a new pattern every other frame. Once
// found, the person stays one user, who covers them.
TEST(SceneFixtureTest, PersonInDarkClothesIsOneUser) {
  RoomFixture room(RoomCamera{320, 240, 58, 1.2, 10});
  SceneAnalyzer analyzer;
  uint16_t label = 0;
  for (uint32_t frame = 0; frame < 150; ++frame) {
    std::vector<WorldBox> scene;
    AddPerson(&scene, 1, -1.6 + 0.02 * frame, 2.5, 1.75, frame % 20 < 10);
    room.Render(scene);
    room.Darken(1, 4, frame / 2);
    const uint16_t* labels =
        analyzer.Analyze(room.Width(), room.Height(), room.Depth(), room.Intrinsics());
    if (frame < 40) continue;
    const FrameScore score = ScoreFrame(room, labels);
    // Blotches cut into the outline: a little under what the person gets (in
    // pieces, with only the short gaps bridged, about two thirds).
    ASSERT_GE(score.iou[1], 0.75) << "frame " << frame;
    if (label == 0) label = score.label[1];
    ASSERT_EQ(score.label[1], label) << "frame " << frame;
  }
}

// Two people walk past each other, the farther one hidden behind the nearer
// one for longer than a lost label is kept, and a third one comes in
// meanwhile: each of the two keeps its label, before and after, in every frame
// it is found in.
TEST(SceneFixtureTest, PeoplePassingInFrontOfEachOtherKeepTheirLabels) {
  RoomFixture room(RoomCamera{320, 240, 70, 1.2, 5});
  SceneAnalyzer analyzer;
  std::array<uint16_t, 3> first{};
  std::array<bool, 3> hidden{};
  for (uint32_t frame = 0; frame < 200; ++frame) {
    std::vector<WorldBox> scene;
    AddPerson(&scene, 1, -1.2 + 0.012 * frame, 2.2, 1.75, frame % 20 < 10);
    AddPerson(&scene, 2, 2.5 - 0.025 * frame, 5.0, 1.7, frame % 20 >= 10);
    // Someone new while the farther one is hidden takes the lowest free label.
    if (frame >= 100) AddPerson(&scene, 3, 2.0, 4.0, 1.7);
    room.Render(scene);
    const uint16_t* labels =
        analyzer.Analyze(room.Width(), room.Height(), room.Depth(), room.Intrinsics());
    if (frame < 30) continue;  // until both are found
    const FrameScore score = ScoreFrame(room, labels);
    for (uint16_t id = 1; id <= 2; ++id) {
      if (score.iou[id] < 0.5) {
        hidden[id] = true;
        continue;
      }
      if (first[id] == 0) first[id] = score.label[id];
      ASSERT_EQ(score.label[id], first[id]) << "person " << id << ", frame " << frame;
    }
    if (frame >= 170) {
      ASSERT_GE(score.iou[2], kMinIoU) << "frame " << frame;  // out again
    }
  }
  EXPECT_TRUE(hidden[2]);  // the fixture hides the farther one
  EXPECT_NE(first[1], first[2]);
}

// A person walks across waving, the forearm upright beside the head and the
// upper arm out sideways from the shoulder: the hand is a top like a head, but
// with no legs under it, and the arm stays the person's.
TEST(SceneFixtureTest, RaisedArmStaysWithItsPerson) {
  for (const RoomCamera& camera :
       {RoomCamera{320, 240, 58, 1.2, 10}, RoomCamera{320, 240, 58, 2.4, 25}}) {
    RoomFixture room(camera);
    SceneAnalyzer analyzer;
    uint16_t label = 0;
    for (uint32_t frame = 0; frame < 200; ++frame) {
      const double x = -1.5 + 0.015 * frame;
      std::vector<WorldBox> scene;
      AddPerson(&scene, 1, x, 3.0, 1.75, frame % 16 < 8);
      if (frame >= 60) {
        const double swing = 0.08 * ((frame / 6) % 2 == 0 ? 1 : -1);
        scene.push_back({x + 0.23, 1.38, 2.96, x + 0.45, 1.46, 3.04, 1});
        scene.push_back({x + 0.38 + swing, 1.46, 2.96, x + 0.46 + swing, 1.98, 3.04, 1});
      }
      room.Render(scene);
      const uint16_t* labels =
          analyzer.Analyze(room.Width(), room.Height(), room.Depth(), room.Intrinsics());
      if (frame < 30) continue;
      const FrameScore score = ScoreFrame(room, labels);
      const double tilt = camera.tiltDownDegrees;
      ASSERT_GE(score.iou[1], kMinIoU) << "tilt " << tilt << ", frame " << frame;
      if (label == 0) label = score.label[1];
      ASSERT_EQ(score.label[1], label) << "tilt " << tilt << ", frame " << frame;
      ASSERT_LT(score.strayPixels[1], 20u) << "tilt " << tilt << ", frame " << frame;
    }
  }
}

// A person walks in (on a camera of another focal length each time) and then
// stands still for two minutes: one label all along.
// A sensor low down looking up sees the floor only as a strip along the bottom
// of the view, a few percent of it: the floor is found on the first frame all
// the same. (Where: near enough to tell people from it; the fit of so thin a
// strip with the wall's foot beside it is off by a few degrees.)
TEST(SceneFixtureTest, FloorSeenOnlyAlongTheBottomIsFound) {
  constexpr double kHeightM = 0.7;
  for (const double tiltUp : {10.0, 12.0, 13.0}) {
    RoomFixture room(RoomCamera{160, 120, 58, kHeightM, -tiltUp});
    room.Render({});
    SceneAnalyzer analyzer;
    analyzer.Analyze(room.Width(), room.Height(), room.Depth(), room.Intrinsics());
    const FloorModel& floor = analyzer.Floor();
    ASSERT_TRUE(floor.Known()) << "tilted up " << tiltUp;
    // Up in camera coordinates (y down, z forward): (0, -cos, sin) of the tilt up.
    const double radians = tiltUp * M_PI / 180;
    const FloorPlane& plane = floor.Plane();
    EXPECT_GE(-plane.ny * std::cos(radians) + plane.nz * std::sin(radians),
              std::cos(5 * M_PI / 180))
        << "tilted up " << tiltUp;
    EXPECT_NEAR(plane.d, kHeightM * 1000, 400) << "tilted up " << tiltUp;
  }
}

TEST(SceneFixtureTest, PersonStandingStillKeepsTheLabelForMinutes) {
  for (const double fov : {50.0, 58.0, 72.0}) {
    RoomFixture room(RoomCamera{160, 120, fov, 1.3, 5});
    SceneAnalyzer analyzer;
    uint16_t label = 0;
    for (uint32_t frame = 0; frame < 3600 + 60; ++frame) {
      const double x = -1.8 + 0.03 * std::min(frame, 60u);
      std::vector<WorldBox> scene;
      AddPerson(&scene, 1, x, 3.2, 1.7, frame < 60 && frame % 16 < 8);
      room.Render(scene);
      const uint16_t* labels =
          analyzer.Analyze(room.Width(), room.Height(), room.Depth(), room.Intrinsics());
      if (frame < 20) continue;
      const FrameScore score = ScoreFrame(room, labels);
      ASSERT_GE(score.iou[1], kMinIoU) << "fov " << fov << ", frame " << frame;
      if (label == 0) label = score.label[1];
      ASSERT_EQ(score.label[1], label) << "fov " << fov << ", frame " << frame;
      ASSERT_LT(score.falsePixels, 20u) << "fov " << fov << ", frame " << frame;
    }
  }
}

// No depth in the `widthPx` pixels right of person `occluder` in each row: the
// shadow of a projector left of the camera.
void CastShadowBeside(RoomFixture* room, uint16_t occluder, uint32_t widthPx) {
  for (uint32_t y = 0; y < room->Height(); ++y) {
    const uint16_t* truth = room->Truth() + size_t{y} * room->Width();
    uint32_t end = 0;
    for (uint32_t u = 0; u < room->Width(); ++u) end = truth[u] == occluder ? u + 1 : end;
    if (end != 0) room->Drop(end, y, std::min(end + widthPx, room->Width()), y + 1);
  }
}

// A person steps out from behind someone close to the sensor, whose projector
// shadow lies between the two: the part in view is a person hidden at a side,
// labelled once half its shoulders are out (x 0.96 m here; in full view of
// them only from about 1.08 m), and the label stays.
TEST(SceneFixtureTest, PersonSteppingOutPastAShadowIsFoundAtOnce) {
  constexpr double kFoundByX = 1.0;
  RoomFixture room(RoomCamera{});
  SceneAnalyzer analyzer;
  uint16_t label = 0;
  for (uint32_t frame = 0; frame < 150; ++frame) {
    std::vector<WorldBox> scene;
    const double x = -0.3 + 0.015 * frame;
    AddPerson(&scene, 2, 0.0, 1.3, 1.75);
    AddPerson(&scene, 1, x, 4.0, 1.75, frame % 16 < 8);
    room.Render(scene);
    CastShadowBeside(&room, 2, 12);
    const uint16_t* labels =
        analyzer.Analyze(room.Width(), room.Height(), room.Depth(), room.Intrinsics());
    if (x < kFoundByX) continue;
    const FrameScore score = ScoreFrame(room, labels);
    ASSERT_GE(score.iou[1], 0.5) << "frame " << frame << ", x " << x;
    if (label == 0) label = score.label[1];
    ASSERT_EQ(score.label[1], label) << "frame " << frame;
    ASSERT_NE(score.label[1], score.label[2]) << "frame " << frame;
  }
}

// A person walks behind someone nearer, stays hidden for a second and steps
// back out only a little, head still hidden: too little of them for their
// shape to tell (unlabelled if their label had been given back), it is still
// them, with their label (until, standing still like no one, the evidence
// gives them back a second later).
TEST(SceneFixtureTest, PersonBackFromBehindSomeoneKeepsTheLabel) {
  RoomFixture room(RoomCamera{});
  SceneAnalyzer analyzer;
  uint16_t before = 0;
  for (uint32_t frame = 0; frame < 100; ++frame) {
    // In from the right to behind, 10 frames there, then out to 0.68 m.
    const double x = frame < 40   ? 1.4 - 0.03 * frame
                     : frame < 51 ? 0.2
                                  : std::min(0.68, 0.2 + 0.03 * (frame - 50));
    std::vector<WorldBox> scene;
    AddPerson(&scene, 2, std::min(0.0, -1.5 + 0.05 * frame), 2.0, 1.75,
              frame < 30 && frame % 16 < 8);
    AddPerson(&scene, 1, x, 4.0, 1.75, frame % 16 < 8 && x < 0.68);
    room.Render(scene);
    CastShadowBeside(&room, 2, 12);
    const uint16_t* labels =
        analyzer.Analyze(room.Width(), room.Height(), room.Depth(), room.Intrinsics());
    const FrameScore score = ScoreFrame(room, labels);
    if (frame == 5) before = score.label[1];
    if (frame < 80) continue;
    ASSERT_NE(before, 0);
    ASSERT_GE(score.iou[1], 0.5) << "frame " << frame;
    ASSERT_EQ(score.label[1], before) << "frame " << frame;
  }
}

}  // namespace
}  // namespace dravenholt
