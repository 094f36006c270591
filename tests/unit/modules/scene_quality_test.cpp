// The analysis on the simulated sensor's scenes (default seed), scored against
// the sensor's ground truth. The bounds are the targets; the figures printed
// are those of the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "modules/dravenholt/analysis_parameters.h"
#include "modules/dravenholt/scene_analyzer.h"
#include "platform/devices/synthetic_scene.h"
#include "tests/unit/modules/scene_intrinsics.h"
#include "tests/unit/modules/scene_score.h"

namespace dravenholt {
namespace {

using testing::SceneScore;

// Renders frames of the scene with `users` people and analyses them.
class SimulatedSensor {
 public:
  explicit SimulatedSensor(uint32_t users) : scene_(Config(users)) {
    const size_t pixels = size_t{Width()} * Height();
    depth_.resize(pixels);
    truth_.resize(pixels);
  }

  uint32_t Width() const { return scene_.Width(); }
  uint32_t Height() const { return scene_.Height(); }
  const uint16_t* Depth() const { return depth_.data(); }
  const uint16_t* Truth() const { return truth_.data(); }

  void Render(uint64_t frame) { scene_.Render(frame, depth_.data(), truth_.data()); }
  const uint16_t* Analyze(SceneAnalyzer* analyzer) const {
    return analyzer->Analyze(Width(), Height(), depth_.data(), testing::IntrinsicsOf(scene_));
  }

  // Frames first..first+count-1 analysed from a fresh model and scored.
  SceneScore Score(uint64_t first, uint32_t count) {
    SceneAnalyzer analyzer;
    SceneScore score(Width(), Height());
    for (uint64_t frame = first; frame < first + count; ++frame) {
      Render(frame);
      score.AddFrame(Truth(), Depth(), Analyze(&analyzer));
    }
    return score;
  }

 private:
  static telvaro::SyntheticConfig Config(uint32_t users) {
    telvaro::SyntheticConfig config;
    config.users = users;
    return config;
  }

  telvaro::SyntheticScene scene_;
  std::vector<uint16_t> depth_;
  std::vector<uint16_t> truth_;
};

void Report(const char* what, const SceneScore& score) {
  std::printf(
      "%s: mean IoU %.4f (worst %.3f, %u person-frames), switches %u (%u apart from "
      "crossings), meetings %u\n",
      what, score.MeanIoU(), score.WorstIoU(), score.Scored(), score.Switches(),
      score.SwitchesApart(), score.Meetings());
}

// From the very first frame, so that people standing in it (background at
// first) count too.
TEST(SceneQualityTest, ClearlyVisibleUsersMatchTheirTruth) {
  for (const uint32_t users : {1u, 3u, 6u}) {
    SimulatedSensor sensor(users);
    const SceneScore score = sensor.Score(0, 300);
    char what[64];
    std::snprintf(what, sizeof(what), "%u users, 300 frames", users);
    Report(what, score);
    EXPECT_GT(score.Scored(), 50u) << what;
    EXPECT_GE(score.MeanIoU(), 0.95) << what;
  }
}

// A minute at 30 fps. People meet (cross or touch in the image) many times in
// it; away from meetings no label may change. The bound on all switches only
// catches regressions.
TEST(SceneQualityTest, LabelsStayWithTheirUsersForAMinute) {
  SimulatedSensor sensor(3);
  const SceneScore score = sensor.Score(0, 1800);
  Report("3 users, 1800 frames", score);
  EXPECT_GT(score.Meetings(), 0u) << "the scene has crossings, which the count must allow for";
  EXPECT_EQ(score.SwitchesApart(), 0u);
  EXPECT_LE(score.Switches(), 30u);
  EXPECT_GE(score.MeanIoU(), 0.95);
}

// The middle of the widest run of `id` in the middle third of its rows: well
// inside the person.
SeedPoint InsidePerson(const uint16_t* truth, uint32_t width, uint32_t height, uint16_t id) {
  uint32_t top = height;
  uint32_t bottom = 0;
  for (uint32_t i = 0; i < width * height; ++i) {
    if (truth[i] != id) continue;
    top = std::min(top, i / width);
    bottom = std::max(bottom, i / width);
  }
  SeedPoint best{-1, -1};
  uint32_t bestLength = 0;
  for (uint32_t y = top + (bottom - top) / 3; y <= top + 2 * (bottom - top) / 3; ++y) {
    uint32_t length = 0;
    for (uint32_t x = 0; x <= width; ++x) {
      if (x < width && truth[y * width + x] == id) {
        ++length;
        continue;
      }
      if (length > bestLength) {
        bestLength = length;
        best = {static_cast<int32_t>(x - 1 - length / 2), static_cast<int32_t>(y)};
      }
      length = 0;
    }
  }
  return best;
}

// The label covering most of a person's truth pixels.
uint16_t LabelOfPerson(const uint16_t* truth, const uint16_t* labels, size_t pixels, uint16_t id) {
  std::array<uint32_t, 16> counts{};
  for (size_t i = 0; i < pixels; ++i) {
    if (truth[i] == id && labels[i] < counts.size()) ++counts[labels[i]];
  }
  uint16_t best = 1;
  for (uint16_t label = 2; label < counts.size(); ++label) {
    if (counts[label] > counts[best]) best = label;
  }
  return counts[best] == 0 ? 0 : best;
}

struct TruthBox {
  uint32_t area = 0;
  uint32_t minX = UINT32_MAX;
  uint32_t maxX = 0;
};

// Per person id: its truth area and columns.
std::array<TruthBox, kMaxUsers + 1> TruthBoxes(const uint16_t* truth, uint32_t width,
                                               uint32_t height) {
  std::array<TruthBox, kMaxUsers + 1> boxes{};
  for (uint32_t i = 0; i < width * height; ++i) {
    if (truth[i] == 0 || truth[i] > kMaxUsers) continue;
    TruthBox& box = boxes[truth[i]];
    ++box.area;
    box.minX = std::min(box.minX, i % width);
    box.maxX = std::max(box.maxX, i % width);
  }
  return boxes;
}

// Points taken from the ground truth of one frame (everyone well in view and
// apart), in the reverse order of the people's ids, seed the next frame; the
// labels follow that order and stay while the people stay well in view.
TEST(SceneQualityTest, SeededLabelsFollowThePointsOrder) {
  constexpr uint32_t kUsers = 3;
  constexpr uint32_t kWellInView = 5000;  // pixels
  SimulatedSensor sensor(kUsers);
  SceneAnalyzer analyzer;
  const uint32_t width = sensor.Width();
  const uint32_t height = sensor.Height();
  const size_t pixels = size_t{width} * height;
  const auto everyoneApart = [&] {
    const auto boxes = TruthBoxes(sensor.Truth(), width, height);
    for (uint16_t id = 1; id <= kUsers; ++id) {
      if (boxes[id].area < kWellInView) return false;
      for (uint16_t other = id + 1; other <= kUsers; ++other) {
        if (boxes[id].minX <= boxes[other].maxX + 10 && boxes[other].minX <= boxes[id].maxX + 10) {
          return false;
        }
      }
    }
    return true;
  };
  uint64_t frame = 0;
  for (; frame < 1800; ++frame) {
    sensor.Render(frame);
    sensor.Analyze(&analyzer);
    if (frame >= 60 && everyoneApart()) break;
  }
  ASSERT_LT(frame, 1800u) << "no frame shows everyone apart";

  std::vector<SeedPoint> points;
  for (uint16_t id = kUsers; id >= 1; --id) {
    points.push_back(InsidePerson(sensor.Truth(), width, height, id));
  }
  analyzer.Seed(points);
  for (uint64_t later = frame + 1; later <= frame + 30; ++later) {
    sensor.Render(later);
    const uint16_t* labels = sensor.Analyze(&analyzer);
    const auto boxes = TruthBoxes(sensor.Truth(), width, height);
    for (uint16_t i = 0; i < kUsers; ++i) {
      const auto id = static_cast<uint16_t>(kUsers - i);
      if (later > frame + 1 && boxes[id].area < kWellInView) continue;
      ASSERT_EQ(LabelOfPerson(sensor.Truth(), labels, pixels, id), i + 1)
          << "person " << id << ", " << later - frame << " frames after the seed frame " << frame;
    }
  }
}

}  // namespace
}  // namespace dravenholt
