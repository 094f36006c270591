// The client library against the fake: which unlock each access makes, and a
// write that lands between a wait's read and its sleep.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/corvessa.h"
#include "tests/fake/fake_framework.h"

namespace {

using ::testing::ElementsAre;
using ::testing::Field;

class BlockUnlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Fake().Reset();
    ASSERT_EQ(CorvessaOpenBlock("unlock-test", &block_), kCorvessaOk);
    fake::Fake().ClearCalls();
  }
  void TearDown() override { CorvessaCloseBlock(block_); }

  static std::vector<std::string> MutexCalls() {
    return fake::Fake().CallTextsOf({"xnOSLockMutex", "xnOSUnLockMutex", "xnOSUnLockMutexQuietly"});
  }

  CorvessaBlock* block_ = nullptr;
};

TEST_F(BlockUnlockTest, ReadsReleaseQuietlyAndPublishingReleasesCounted) {
  CorvessaSnapshot snapshot{};
  ASSERT_EQ(CorvessaReadSnapshot(block_, &snapshot), kCorvessaOk);
  ASSERT_EQ(CorvessaWaitNewer(block_, 1, 0, &snapshot), kCorvessaNoPublication);
  const CorvessaPoint point{1, 2, 3};
  ASSERT_EQ(CorvessaPublish(block_, 7, &point, 1), kCorvessaOk);
  EXPECT_THAT(MutexCalls(),
              ElementsAre("xnOSLockMutex(mutex#1, 100)", "xnOSUnLockMutexQuietly(mutex#1)",
                          "xnOSLockMutex(mutex#1, 100)", "xnOSUnLockMutexQuietly(mutex#1)",
                          "xnOSLockMutex(mutex#1, 100)", "xnOSUnLockMutex(mutex#1)"));
  EXPECT_TRUE(fake::Fake().Misuses().empty());
}

// The fake's release wait never sleeps: a wait that would have slept through
// the write shows as a time-out before the read that finds the frame.
TEST_F(BlockUnlockTest, AWriteAfterTheReadEndsTheWaitAtOnce) {
  const CorvessaPoint point{4, 5, 0};
  fake::Fake().AfterCall("xnOSUnLockMutexQuietly", 1,
                         [&] { ASSERT_EQ(CorvessaPublish(block_, 500, &point, 1), kCorvessaOk); });
  CorvessaSnapshot snapshot{};
  ASSERT_EQ(CorvessaWaitNewer(block_, 0, 1000, &snapshot), kCorvessaOk);
  EXPECT_EQ(snapshot.timestamp, 500u);
  ASSERT_EQ(snapshot.pointCount, 1u);
  EXPECT_EQ(snapshot.points[0].x, 4);

  std::vector<fake::CallRecord> waits;
  for (const fake::CallRecord& call : fake::Fake().Calls()) {
    if (call.name == "xnOSWaitMutexRelease") waits.push_back(call);
  }
  EXPECT_THAT(waits, ElementsAre(Field(&fake::CallRecord::status, StatusOk)));
  EXPECT_TRUE(fake::Fake().Misuses().empty());
}

}  // namespace
