// The analysis allocates when it first sees a frame size and never after: a
// counting replacement of the global operator new watches every allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "modules/dravenholt/scene_analyzer.h"
#include "platform/devices/synthetic_scene.h"

namespace {

std::atomic<uint64_t> allocations{0};

}  // namespace

// (GCC takes free() after a replaced operator new for a mismatch.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  std::abort();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }

namespace dravenholt {
namespace {

TEST(AllocationTest, NoAllocationPerFrameAfterTheFirst) {
  telvaro::SyntheticConfig config;
  config.users = 6;
  const telvaro::SyntheticScene scene(config);
  const size_t pixels = size_t{scene.Width()} * scene.Height();
  std::vector<uint16_t> depth(pixels);
  SceneAnalyzer analyzer;
  scene.Render(0, depth.data(), nullptr);
  analyzer.Analyze(scene.Width(), scene.Height(), depth.data());
  // Seeding and frames with people walking, meeting and leaving.
  const std::vector<SeedPoint> points{{320, 240}, {100, 200}};
  const uint64_t before = allocations.load();
  for (uint64_t frame = 1; frame < 300; frame += 3) {
    scene.Render(frame, depth.data(), nullptr);
    if (frame == 151) analyzer.Seed(points);
    analyzer.Analyze(scene.Width(), scene.Height(), depth.data());
  }
  EXPECT_EQ(allocations.load() - before, 0u);
}

}  // namespace
}  // namespace dravenholt
