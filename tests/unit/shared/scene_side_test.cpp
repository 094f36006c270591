// The side object beside the block, against the recording framework double:
// Update describes a published frame there in the same critical section, a
// refused frame leaves it alone, a foreign layout is refused, and the
// lock-free copy and the agreement test of readers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shared/scene_side_reader.h"
#include "shared/shared_memory_scene_points.h"
#include "tests/fake/fake_framework.h"

namespace {

using Texts = std::vector<std::string>;

constexpr uint32_t kExitUs = 5'000'000;
constexpr uint32_t kTakeOverUs = 100'000;

// SetUp creates the block but not the side object. Each test that needs one calls CreateSide
// itself, so the case without it can be tested with the same fixture.
class SceneSideTest : public testing::Test {
 protected:
  void SetUp() override {
    fake_.Reset();
    ASSERT_EQ(shared_.Init("cam"), StatusOk);
    ASSERT_EQ(shared_.Create(), StatusOk);
  }

  // Users 2 (columns 10 to 13 of row 5, and column 12 of row 6) and 5
  // (column 0 of row 0) on a 16 x 8 map.
  void FillFrame(uint64_t timestamp) {
    uint16_t* labels = frame_.AllocateLabels(16, 8);
    ASSERT_NE(labels, nullptr);
    // Labels lie row by row, so column x of row y is at y * 16 + x.
    for (uint32_t x = 10; x <= 13; ++x) labels[5 * 16 + x] = 2;
    labels[6 * 16 + 12] = 2;
    labels[0] = 5;
    frame_.SetTimestamp(timestamp);
    // Forgets the calls made so far, so a test that fills a frame and then updates sees the calls
    // of that Update alone.
    fake_.ClearCalls();
  }

  // Valid only after CreateSide has succeeded, as the pointer is followed without a check.
  SceneSideBlock& side() { return *shared_.side.side; }

  fake::FakeFramework& fake_ = fake::Fake();
  SharedMemoryScenePoints shared_;
  xn::SceneMetaData frame_;
};

TEST_F(SceneSideTest, CreateSideOpensTheObjectNamedAfterTheConnection) {
  fake_.ClearCalls();
  // The block already holds the first shared memory, so the side object appears as number 2 in the
  // call texts.
  ASSERT_EQ(shared_.CreateSide(kExitUs, kTakeOverUs), StatusOk);
  EXPECT_EQ(fake_.CallTexts(),
            (Texts{"xnOSStrFormat(260, \"%s-Side\")",
                   "xnOSCreateSharedMemory(\"cam-Side\", 656, 3)",
                   "xnOSSharedMemoryGetAddress(shm#2)"}));
  EXPECT_EQ(fake_.SharedMemorySize("cam-Side"), kSceneSideBlockSize);
}

TEST_F(SceneSideTest, APublishedFrameIsDescribedInTheSameCriticalSection) {
  ASSERT_EQ(shared_.CreateSide(kExitUs, kTakeOverUs), StatusOk);
  FillFrame(1000);
  shared_.Update(frame_);
  // Set between the two updates, so a heartbeat of 7,000,000 can only come from the second one.
  fake_.SetMonotonicMicroseconds(7'000'000);
  // The frames are 33,333 µs apart, and 1,000,000 / 33,333 gives the rate of about 30 expected
  // below.
  FillFrame(1000 + 33'333);
  shared_.Update(frame_);
  // One wake, inside the lock, after the writes.
  EXPECT_EQ(fake_.CallNames(),
            (Texts{"xnOSLockMutex", "xnOSGetMonotonicMicroseconds", "xnOSGetProcessId",
                   "xnOSWakeWordWaiters", "xnOSUnLockMutex"}));

  const SceneSideBlock& s = side();
  EXPECT_EQ(s.magic, kSideBlockMagic);
  EXPECT_EQ(s.layoutVersion, kSideBlockLayoutVersion);
  EXPECT_EQ(s.sequence, 4u);  // two writes, each odd then even
  EXPECT_EQ(s.frameCounter, 2u);
  EXPECT_EQ(s.timestamp, 34'333u);
  EXPECT_EQ(s.heartbeat, 7'000'000u);
  EXPECT_EQ(s.writerRole, kSideWriterServer);
  EXPECT_EQ(s.writerPid, fake::kProcessId);
  EXPECT_EQ(s.serverMode, kSideModeServing);
  EXPECT_EQ(s.noClientsExit, kExitUs);
  EXPECT_EQ(s.noClientsTakeOver, kTakeOverUs);
  EXPECT_NEAR(s.frameRate, 30.0f, 0.01f);
  EXPECT_STREQ(s.connection, "cam");
  EXPECT_EQ(s.mapWidth, 16u);
  EXPECT_EQ(s.mapHeight, 8u);
  ASSERT_EQ(s.userCount, 2u);
  // User 2 comes first although the pixel of user 5 is met earlier in the map: the order here
  // follows the labels, not the scan.
  const SideUser& two = s.users[0];
  EXPECT_EQ(two.label, 2u);
  EXPECT_EQ(two.pixelCount, 5u);
  EXPECT_EQ(two.x, shared_.block->points[0].x);
  EXPECT_EQ(two.y, shared_.block->points[0].y);
  // The box edges are inclusive: 13 and 6 are the last column and row that hold a pixel of the
  // user.
  EXPECT_EQ((std::vector<int>{two.left, two.top, two.right, two.bottom}),
            (std::vector<int>{10, 5, 13, 6}));
  // The columns add up to 10 + 11 + 12 + 13 + 12 = 58 and the rows to 4 * 5 + 6 = 26, over 5
  // pixels.
  EXPECT_FLOAT_EQ(two.centroidX, 58.0f / 5.0f);
  EXPECT_FLOAT_EQ(two.centroidY, 26.0f / 5.0f);
  EXPECT_EQ(s.users[1].label, 5u);
  EXPECT_EQ(s.users[1].pixelCount, 1u);
  EXPECT_TRUE(SideDescribesBlock(*shared_.block, s));
}

TEST_F(SceneSideTest, ARefusedFrameLeavesTheSideObjectAlone) {
  ASSERT_EQ(shared_.CreateSide(kExitUs, kTakeOverUs), StatusOk);
  FillFrame(5000);
  shared_.Update(frame_);
  const SceneSideBlock before = side();
  // The same timestamp again is not newer, so this frame is refused.
  FillFrame(5000);
  shared_.Update(frame_);
  // Compares the whole object, so even the sequence and the heartbeat must stay still. A refused
  // frame does not count as a sign of life.
  EXPECT_EQ(std::memcmp(&before, &side(), sizeof before), 0);
  EXPECT_EQ(fake_.CallNames(), (Texts{"xnOSLockMutex", "xnOSUnLockMutex"}));
}

TEST_F(SceneSideTest, WithoutASideObjectUpdateWritesTheBlockAlone) {
  FillFrame(5000);
  shared_.Update(frame_);
  EXPECT_EQ(shared_.block->timestamp, 5000u);
  EXPECT_EQ(fake_.CallNames(), (Texts{"xnOSLockMutex", "xnOSUnLockMutex"}));
}

TEST_F(SceneSideTest, AWriterThatDiedMidWriteLeavesTheParityRight) {
  ASSERT_EQ(shared_.CreateSide(kExitUs, kTakeOverUs), StatusOk);
  // Simply adding two would end at 9, and an odd number tells readers that a write is still going
  // on. The next write therefore has to finish on an even number, 10.
  side().sequence = 7;  // odd: a writer died inside its write
  SceneCopy copy;
  // While the sequence stays odd the copy fails, even with 16 as the third argument. After the
  // update, 1 is enough.
  EXPECT_FALSE(CopySceneLockFree(*shared_.block, side(), 16, copy));
  FillFrame(5000);
  shared_.Update(frame_);
  EXPECT_EQ(side().sequence, 10u);
  EXPECT_TRUE(CopySceneLockFree(*shared_.block, side(), 1, copy));
  EXPECT_EQ(copy.sequence, 10u);
  EXPECT_EQ(copy.block.timestamp, 5000u);
  EXPECT_EQ(copy.side.timestamp, 5000u);
}

TEST_F(SceneSideTest, DataOfAnotherLayoutIsRefused) {
  SceneSideObject first;
  ASSERT_EQ(first.Open("cam"), StatusOk);
  // The magic is right and only the version is off, so the refusal must come from the version
  // check.
  first.side->magic = kSideBlockMagic;
  first.side->layoutVersion = kSideBlockLayoutVersion + 1;
  // Opens the same name, so it meets the data just written through the first handle.
  SceneSideObject second;
  EXPECT_EQ(second.Open("cam"), StatusOsSharedMemoryWrongLayout);
  EXPECT_EQ(second.side, nullptr);
  // A refused Open must give back the memory it had opened, otherwise three would be counted here.
  EXPECT_EQ(fake_.OpenSharedMemories(), 2);  // the block and the first handle
}

// A writer that knows only the block changes it without the side object.
TEST(SideDescribesBlockTest, AnyDifferenceInTimestampCountOrPointsIsSeen) {
  ScenePointsBlock block{};
  SceneSideBlock side{};
  EXPECT_TRUE(SideDescribesBlock(block, side)) << "never written: both empty";
  block.timestamp = side.timestamp = 40;
  block.pointCount = side.userCount = 2;
  block.points[0] = {1, 2, 0};
  block.points[1] = {3, 4, 9};  // z is not in the side object
  side.users[0].x = 1;
  side.users[0].y = 2;
  side.users[1].x = 3;
  side.users[1].y = 4;
  EXPECT_TRUE(SideDescribesBlock(block, side));
  struct Case {
    const char* what;
    void (*spoil)(ScenePointsBlock&);
  };
  // Each entry makes one change. With the count at 1 the remaining point still agrees, so only the
  // count can reveal it. The damaged count lies far past the end of the arrays and must be refused
  // without walking that many points.
  const Case cases[] = {
      {"timestamp", [](ScenePointsBlock& b) { b.timestamp = 41; }},
      {"count", [](ScenePointsBlock& b) { b.pointCount = 1; }},
      {"x", [](ScenePointsBlock& b) { b.points[1].x = 5; }},
      {"y", [](ScenePointsBlock& b) { b.points[0].y = 5; }},
      {"damaged count", [](ScenePointsBlock& b) { b.pointCount = 4'000'000'000u; }},
  };
  for (const Case& c : cases) {
    // Starts from the matching block each time, so differences do not add up from case to case.
    ScenePointsBlock spoilt = block;
    c.spoil(spoilt);
    EXPECT_FALSE(SideDescribesBlock(spoilt, side)) << c.what;
  }
}

}  // namespace
