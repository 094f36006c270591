// The serving loop allocates nothing per pass: operator new is counted (this
// binary replaces it) over 1,000 passes after the first, in both modes and
// across a take-over, with the fake's recording off.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "server/run_server.h"
#include "shared/scene_points_block.h"
#include "tests/fake/fake_framework.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* Allocate(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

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
  fake.AfterCall("xnWaitOneUpdateAll", 2, [&] {
    mallocsAligned = fake.CallCount("xnOSMallocAligned");
    counting = true;
  });
  fake.BeforeCall("xnWaitOneUpdateAll", 2 + kPasses, [&] {
    counting = false;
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
  EXPECT_EQ(allocations.load(), 0);
  EXPECT_EQ(mallocsAligned, 0);
  std::printf("allocations over %d passes: %ld operator new, %d xnOSMallocAligned\n", kPasses,
              allocations.load(), mallocsAligned);
}

}  // namespace
