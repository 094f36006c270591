// Rendering allocates nothing per frame: a counting replacement of the global operator new
// watches every allocation, over scripts of both sensor models, with and without truth.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/devices/synthetic_scene.h"
#include "tests/allocation_counter/allocation_counter.h"
#include "tests/unit/platform/devices/synthetic_frame.h"

namespace telvaro {
namespace {

TEST(SyntheticAllocationTest, NoAllocationPerFrameAfterTheFirst) {
  for (const char* connection :
       {"synthetic:users=9", "synthetic:scene=door", "synthetic:scene=crowd",
        "synthetic:scene=sit,model=sl", "synthetic:scene=chair,model=sl"}) {
    SCOPED_TRACE(connection);
    const SyntheticConfig config = Parsed(connection);
    const uint64_t beforeScene = corvessa::test::AllocationCount();
    const SyntheticScene scene(config);
    // The scene's tables: the counter must see them, or it counts nothing.
    ASSERT_GT(corvessa::test::AllocationCount(), beforeScene);
    std::vector<uint16_t> depth(static_cast<size_t>(scene.Width()) * scene.Height());
    std::vector<uint16_t> truth(depth.size());
    // The first frame without truth may size this thread's buffer for the structured light.
    scene.Render(0, depth.data(), nullptr);
    const uint64_t before = corvessa::test::AllocationCount();
    for (uint64_t frame = 1; frame < 600; frame += 7) {
      scene.Render(frame, depth.data(), frame % 2 == 0 ? truth.data() : nullptr);
    }
    EXPECT_EQ(corvessa::test::AllocationCount() - before, 0U);
  }
}

}  // namespace
}  // namespace telvaro
