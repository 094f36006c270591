// The shared word's wait to a microsecond deadline: at once for a changed
// word, at the deadline for an unchanged one, on another thread's change,
// and the caller's timer slack as it was.
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "framework/telvaro.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A slack no default has, set for the test's thread and put back after it.
class SharedWordTest : public ::testing::Test {
 protected:
  static constexpr int kCallerSlackNs = 123'457;
  void SetUp() override {
    slackBefore_ = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    ASSERT_EQ(prctl(PR_SET_TIMERSLACK, kCallerSlackNs, 0, 0, 0), 0);
  }
  void TearDown() override {
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), kCallerSlackNs);
    prctl(PR_SET_TIMERSLACK, slackBefore_, 0, 0, 0);
  }
  uint32_t word_ = 4;

 private:
  int slackBefore_ = 0;
};

TEST_F(SharedWordTest, AChangedWordOrAPastDeadlineEndsTheWaitAtOnce) {
  const uint64_t now = xnOSGetMonotonicMicroseconds();
  EXPECT_EQ(xnOSWaitWordChangeUntil(&word_, 3, now + 10'000'000), StatusOk);
  EXPECT_EQ(xnOSWaitWordChangeUntil(&word_, 4, now - 1), StatusOsMutexWaitTimeout);
  EXPECT_EQ(xnOSWaitWordChangeUntil(nullptr, 4, now), StatusNullArgument);
}

TEST_F(SharedWordTest, AnUnchangedWordIsWaitedForUntilTheDeadline) {
  const uint64_t deadline = xnOSGetMonotonicMicroseconds() + 20'000;
  EXPECT_EQ(xnOSWaitWordChangeUntil(&word_, 4, deadline), StatusOsMutexWaitTimeout);
  EXPECT_GE(xnOSGetMonotonicMicroseconds(), deadline);
}

TEST_F(SharedWordTest, AChangeOnAnotherThreadWakesTheWait) {
  std::thread writer([this] {
    std::this_thread::sleep_for(20ms);
    std::atomic_ref<uint32_t>(word_).store(6);
    xnOSWakeWordWaiters(&word_);
  });
  const Clock::time_point start = Clock::now();
  const XnStatus status =
      xnOSWaitWordChangeUntil(&word_, 4, xnOSGetMonotonicMicroseconds() + 60'000'000);
  writer.join();
  EXPECT_EQ(status, StatusOk);
  EXPECT_LT(Clock::now() - start, 30s);
}

}  // namespace
