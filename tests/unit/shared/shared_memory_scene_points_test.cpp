// Update against the recording framework double: the lock around it,
// freshness, what is written and what is never touched, refused frames and
// a mutex that cannot be had.
#include "shared/shared_memory_scene_points.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/fake/fake_framework.h"

namespace {

using Texts = std::vector<std::string>;

// Every test starts from a block with timestamp 1000 and contents that Update would not produce
// itself, so both a write and a missing write can be seen.
class UpdateTest : public testing::Test {
 protected:
  void SetUp() override {
    fake_.Reset();
    ASSERT_EQ(shared_.Init("cam"), StatusOk);
    ASSERT_EQ(shared_.Create(), StatusOk);
    // What a client left: a newer count, points and flag bits of its own.
    block().timestamp = 1000;
    // More points than the two users of FillFrame, which leaves old entries behind the new ones to
    // check.
    block().pointCount = 10;
    // The additional bit shows whether Update leaves the entire flags word alone, not just the
    // flag it knows.
    block().flags = kClientUpdatedFlag | 0x80000000u;
    for (uint32_t i = 0; i < kScenePointsCapacity; ++i) {
      // No map has a row -7, and z is not 0, so an entry that was overwritten differs from one
      // that was not.
      block().points[i] = {static_cast<int32_t>(100 + i), -7, 3};
    }
    fake_.ClearCalls();
  }

  ScenePointsBlock& block() { return *shared_.block; }

  // A frame with the users 2 (columns 10 to 13 of row 5) and 5 (column 0 of
  // row 0) on a 16 x 8 map.
  void FillFrame(uint64_t timestamp) {
    uint16_t* labels = frame_.AllocateLabels(16, 8);
    ASSERT_NE(labels, nullptr);
    for (uint32_t x = 10; x <= 13; ++x) labels[5 * 16 + x] = 2;
    labels[0] = 5;
    frame_.SetTimestamp(timestamp);
    fake_.ClearCalls();
  }

  fake::FakeFramework& fake_ = fake::Fake();
  SharedMemoryScenePoints shared_;
  xn::SceneMetaData frame_;
};

TEST_F(UpdateTest, PublishesANewerFrameUnderTheLock) {
  // One above the block's 1000, the smallest step that counts as newer.
  FillFrame(1001);
  const ScenePointsBlock before = block();
  EXPECT_EQ(shared_.Update(frame_), StatusOk);
  EXPECT_EQ(fake_.CallTexts(), (Texts{"xnOSLockMutex(mutex#1, 100)", "xnOSUnLockMutex(mutex#1)"}));
  EXPECT_EQ(block().timestamp, 1001u);
  ASSERT_EQ(block().pointCount, 2u);
  // The columns 10 to 13 add up to 46, and 46 / 4 = 11.5 is cut to 11.
  EXPECT_EQ(block().points[0].x, 11);
  EXPECT_EQ(block().points[0].y, 5);
  EXPECT_EQ(block().points[0].z, 0);
  EXPECT_EQ(block().points[1].x, 0);
  EXPECT_EQ(block().points[1].y, 0);
  EXPECT_EQ(block().points[1].z, 0);
  EXPECT_EQ(block().flags, before.flags);
  // The old count was 10 and two points are new, so the 8 entries after them must be unchanged.
  EXPECT_EQ(std::memcmp(&block().points[2], &before.points[2], 8 * sizeof(ScenePoint)), 0);
}

TEST_F(UpdateTest, FrameThatIsNotNewerChangesNothing) {
  // An equal timestamp is refused just like an older one, so the same frame is not published
  // twice.
  for (const uint64_t timestamp : {uint64_t{1000}, uint64_t{999}, uint64_t{0}}) {
    SCOPED_TRACE(timestamp);
    FillFrame(timestamp);
    const ScenePointsBlock before = block();
    fake_.ClearCalls();
    shared_.Update(frame_);
    EXPECT_EQ(std::memcmp(&block(), &before, sizeof before), 0);
    // The lock is taken even for a refused frame, because the block's timestamp may be compared
    // only while holding it.
    EXPECT_EQ(fake_.CallNames(), (Texts{"xnOSLockMutex", "xnOSUnLockMutex"}));
  }
}

TEST_F(UpdateTest, NewerFrameWithoutUsersPublishesNoPoints) {
  ASSERT_NE(frame_.AllocateLabels(8, 8), nullptr);
  frame_.SetTimestamp(5000);
  const ScenePointsBlock before = block();
  fake_.ClearCalls();
  shared_.Update(frame_);
  EXPECT_EQ(block().timestamp, 5000u);
  EXPECT_EQ(block().pointCount, 0u);
  EXPECT_EQ(block().flags, before.flags);
  // The old points stay in place. A count of 0 alone tells readers that none of them is valid.
  EXPECT_EQ(std::memcmp(block().points, before.points, sizeof before.points), 0);
}

// The serving loop holds the lock while calling Update: one more level,
// released before returning.
TEST_F(UpdateTest, TakesOneMoreLevelOfAHeldLockAndGivesItBack) {
  FillFrame(2000);
  // The mutex has to be recursive: the depth reaches 2 inside Update and must be back at 1
  // afterwards, so that the caller still holds its own level.
  ASSERT_EQ(xnOSLockMutex(shared_.mutexHandle, kBlockLockTimeoutMs), StatusOk);
  shared_.Update(frame_);
  EXPECT_EQ(fake_.MutexDepth(shared_.mutexHandle), 1);
  EXPECT_EQ(fake_.MaxMutexDepth(), 2);
  xnOSUnLockMutex(shared_.mutexHandle);
  EXPECT_EQ(block().timestamp, 2000u);
  EXPECT_TRUE(fake_.Misuses().empty());
}

TEST_F(UpdateTest, MutexNotHadLeavesTheBlockAndReleasesNothing) {
  FillFrame(3000);
  const ScenePointsBlock before = block();
  fake_.ReturnOnCall("xnOSLockMutex", 1, StatusOsMutexLockTimeout);
  // The status is StatusOk although nothing was published, so a caller cannot tell a skipped frame
  // from it.
  EXPECT_EQ(shared_.Update(frame_), StatusOk);
  // No unlock may follow a lock that was not obtained.
  EXPECT_EQ(fake_.CallNames(), Texts{"xnOSLockMutex"});
  EXPECT_EQ(std::memcmp(&block(), &before, sizeof before), 0);
  EXPECT_TRUE(fake_.Misuses().empty());
}

TEST_F(UpdateTest, UnsupportedFramesAreNotPublished) {
  // Wider than 65535.
  ASSERT_NE(frame_.AllocateLabels(65536, 1), nullptr);
  // Newer than the block's 1000, so only the width can be the reason for the refusal.
  frame_.SetTimestamp(4000);
  // A size but no labels.
  xn::SceneMetaData empty;
  // Sets the size directly in the underlying data, which leaves the frame without the labels that
  // AllocateLabels would provide.
  empty.GetUnderlying()->map.xRes = 4;
  empty.GetUnderlying()->map.yRes = 4;
  empty.SetTimestamp(4001);
  const ScenePointsBlock before = block();
  fake_.ClearCalls();
  shared_.Update(frame_);
  EXPECT_EQ(std::memcmp(&block(), &before, sizeof before), 0);
  shared_.Update(empty);
  EXPECT_EQ(std::memcmp(&block(), &before, sizeof before), 0);
  EXPECT_EQ(fake_.CallNames(),
            (Texts{"xnOSLockMutex", "xnOSUnLockMutex", "xnOSLockMutex", "xnOSUnLockMutex"}));
}

TEST(UpdateWithoutBlock, DoesNothing) {
  fake::Fake().Reset();
  SharedMemoryScenePoints shared;
  // Init without Create leaves no block to write to. Update then returns StatusOk before it even
  // takes the lock.
  ASSERT_EQ(shared.Init("cam"), StatusOk);
  xn::SceneMetaData frame;
  ASSERT_NE(frame.AllocateLabels(2, 2), nullptr);
  frame.SetTimestamp(1);
  fake::Fake().ClearCalls();
  EXPECT_EQ(shared.Update(frame), StatusOk);
  EXPECT_TRUE(fake::Fake().Calls().empty());
}

}  // namespace
