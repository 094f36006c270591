#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "modules/dravenholt/scene_analyzer.h"
#include "platform/devices/synthetic_scene.h"
#include "tests/unit/modules/scene_score.h"

namespace dravenholt {
namespace {

using testing::SceneScore;

SceneScore RunScene(uint32_t users, uint64_t seed, uint64_t firstFrame, uint32_t frames) {
  telvaro::SyntheticConfig config;
  config.users = users;
  config.seed = seed;
  const telvaro::SyntheticScene scene(config);
  const size_t pixels = size_t{scene.Width()} * scene.Height();
  std::vector<uint16_t> depth(pixels);
  std::vector<uint16_t> truth(pixels);
  SceneAnalyzer analyzer;
  SceneScore score(scene.Width(), scene.Height());
  for (uint64_t frame = firstFrame; frame < firstFrame + frames; ++frame) {
    scene.Render(frame, depth.data(), truth.data());
    const uint16_t* labels = analyzer.Analyze(scene.Width(), scene.Height(), depth.data());
    score.AddFrame(truth.data(), depth.data(), labels);
  }
  return score;
}

TEST(SceneQualityExplore, Print) {
  for (uint32_t users : {1u, 3u, 6u}) {
    for (uint64_t seed = 1; seed <= 4; ++seed) {
      const SceneScore s = RunScene(users, seed, 0, 300);
      std::printf("users %u seed %llu: IoU %.4f worst %.3f scored %u switches %u meetings %u occl %u\n",
                  users, static_cast<unsigned long long>(seed), s.MeanIoU(), s.WorstIoU(), s.Scored(),
                  s.Switches(), s.Meetings(), s.OccludedFrames());
    }
  }
}

}  // namespace
}  // namespace dravenholt
