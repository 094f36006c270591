// The serving loop allocates nothing per pass: operator new is counted (this
// binary links the counting replacement) over 1,000 passes after the first, in both modes and
// across a take-over, with the fake's recording off.
#include <gtest/gtest.h>

#include "server/run_server.h"
#include "shared/scene_points_block.h"
#include "tests/allocation_counter/allocation_counter.h"
#include "tests/fake/fake_framework.h"

namespace {

constexpr int kPasses = 1000;

TEST(ServingLoopAllocations, NoneInAThousandPassesAfterTheFirst) {
  fake::FakeFramework& fake = fake::Fake();
  fake.Reset();
  // 1 + kPasses frames 1 ms apart, then a failed wait ends the loop. A
  // client takes over before pass 300 and keeps the block fresh up to pass
  // 600; the server takes over again in pass 601 + 100 ms.
  uint64_t timestamp = 1'000'000;
  for (int pass = 1; pass <= 1 + kPasses; ++pass, timestamp += 1000) {
    fake.QueueFrame(
        {StatusOk, timestamp, 32, 24, std::vector<uint16_t>(32 * 24, uint16_t(pass % 3))});
  }
  fake.QueueFrame({StatusDeviceFailure, timestamp, 32, 24, std::vector<uint16_t>(32 * 24, 0)});
  const auto block = [&] {
    return static_cast<ScenePointsBlock*>(fake.SharedMemory("synthetic-SM"));
  };
  for (int pass = 300; pass <= 600; ++pass) {
    const uint64_t fresh = 1'000'000 + uint64_t(pass - 1) * 1000;
    fake.BeforeCall("xnWaitOneUpdateAll", pass, [&block, fresh] {
      block()->timestamp = fresh;
      block()->flags |= kClientUpdatedFlag;
    });
  }
  int mallocsAligned = 0;
  uint64_t allocations = 0;
  fake.AfterCall("xnWaitOneUpdateAll", 2, [&] {
    mallocsAligned = fake.CallCount("xnOSMallocAligned");
    allocations = corvessa::test::AllocationCount();
  });
  fake.BeforeCall("xnWaitOneUpdateAll", 2 + kPasses, [&] {
    allocations = corvessa::test::AllocationCount() - allocations;
    mallocsAligned = fake.CallCount("xnOSMallocAligned") - mallocsAligned;
  });
  ServerSettings settings;
  settings.noClientsExit = UINT32_MAX;
  fake.SetRecording(false);

  EXPECT_EQ(RunServer("synthetic", settings), StatusOk);
  fake.SetRecording(true);
  EXPECT_EQ(fake.CallCount("xnWaitOneUpdateAll"), 2 + kPasses);
  EXPECT_EQ(fake.CallCount("xnStopGenerating"), 1);   // both modes were run
  EXPECT_EQ(fake.CallCount("xnStartGenerating"), 1);  // and a take-over
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(mallocsAligned, 0);
  std::printf("allocations over %d passes: %llu operator new, %d xnOSMallocAligned\n", kPasses,
              static_cast<unsigned long long>(allocations), mallocsAligned);
}

}  // namespace
