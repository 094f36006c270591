// The analysis allocates when it first sees a frame size and never after: a
// counting replacement of the global operator new watches every allocation.
#include <gtest/gtest.h>

#include <vector>

#include "modules/dravenholt/scene_analyzer.h"
#include "platform/devices/synthetic_scene.h"
#include "tests/allocation_counter/allocation_counter.h"
#include "tests/unit/modules/scene_intrinsics.h"

namespace dravenholt {
namespace {

TEST(AllocationTest, NoAllocationPerFrameAfterTheFirst) {
  telvaro::SyntheticConfig config;
  config.users = 6;
  const telvaro::SyntheticScene scene(config);
  const size_t pixels = size_t{scene.Width()} * scene.Height();
  std::vector<uint16_t> depth(pixels);
  SceneAnalyzer analyzer;
  const XnDepthIntrinsics intrinsics = testing::IntrinsicsOf(scene);
  scene.Render(0, depth.data(), nullptr);
  const uint64_t beforeFirst = corvessa::test::AllocationCount();
  analyzer.Analyze(scene.Width(), scene.Height(), depth.data(), intrinsics);
  // The first frame sizes the buffers: the counter must see that, or it counts nothing.
  ASSERT_GT(corvessa::test::AllocationCount(), beforeFirst);
  // Seeding and frames with people walking, meeting and leaving.
  const std::vector<SeedPoint> points{{320, 240}, {100, 200}};
  const uint64_t before = corvessa::test::AllocationCount();
  for (uint64_t frame = 1; frame < 300; frame += 3) {
    scene.Render(frame, depth.data(), nullptr);
    if (frame == 151) analyzer.Seed(points);
    analyzer.Analyze(scene.Width(), scene.Height(), depth.data(), intrinsics);
  }
  EXPECT_EQ(corvessa::test::AllocationCount() - before, 0u);
}

}  // namespace
}  // namespace dravenholt
