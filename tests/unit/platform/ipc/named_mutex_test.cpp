// The named mutex within one process: re-entrance, ownership, time-outs,
// closing with holds, several handles of one name, the release counter, and
// the quiet unlock that leaves it alone.
#include "platform/ipc/named_mutex.h"

#include <atomic>
#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/telvaro.h"
#include "tests/helpers/framework_handles.h"
#include "tests/helpers/shm_cleanup.h"
#include "tests/helpers/unique_name.h"

namespace {

using corvessa::test::ScopedMutex;
using namespace std::chrono_literals;

// Runs `body` on another thread and returns its result.
template <typename Body>
auto OnOtherThread(Body body) {
  // `std::launch::async` forces a second thread. The default policy may defer the body to the
  // calling thread, which often owns the mutex already, and a re-entrant lock would then succeed
  // where a time-out is expected. Since `get()` blocks until the body ends, bodies can capture the
  // test's locals by reference.
  return std::async(std::launch::async, body).get();
}

class NamedMutexTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can use `mutex_` without
  // checking that it opened.
  void SetUp() override { ASSERT_EQ(mutex_.Open(name_), StatusOk); }

  // Declaration order matters: the name must exist before `cleanup_` and `SetUp` use it, and
  // destruction in reverse order ends `mutex_` before `cleanup_`.
  const std::string name_ = corvessa::test::UniqueName("Mutex");
  corvessa::test::ShmCleanup cleanup_{name_};
  ScopedMutex mutex_;
};

// The two unlocks: the same rules for holds, and only the counted one moves
// the release count and wakes release waiters.
struct UnlockKind {
  const char* name;
  // A plain function pointer on the raw handle, so one test body can drive either call and compare
  // which of the two it was given.
  XnStatus (*unlock)(XnMutexHandle mutex);
  uint32_t countedReleases;  // what an unlock that frees the mutex adds to the count
};

// gtest finds this by argument-dependent lookup when it prints a parameter; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const UnlockKind& kind, std::ostream* out) { *out << kind.name; }

const UnlockKind kUnlockKinds[] = {
    {"Counted", &xnOSUnLockMutex, 1},
    {"Quiet", &xnOSUnLockMutexQuietly, 0},
};

// Each TEST_P below runs once per entry of `kUnlockKinds`, on the mutex that the base fixture
// opened.
class UnlockKindTest : public NamedMutexTest, public ::testing::WithParamInterface<UnlockKind> {
 protected:
  XnStatus Unlock() const { return GetParam().unlock(mutex_.Get()); }
  // The other kind, for holds nested inside this kind's.
  XnStatus UnlockOtherKind() const {
    return (GetParam().unlock == &xnOSUnLockMutex ? &xnOSUnLockMutexQuietly
                                                  : &xnOSUnLockMutex)(mutex_.Get());
  }
  // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void. If
  // the call fails, the test is marked failed and goes on with whatever `count` holds.
  uint32_t ReleaseCount() const {
    uint32_t count = 0;
    EXPECT_EQ(xnOSGetMutexReleaseCount(mutex_.Get(), &count), StatusOk);
    return count;
  }
  // Whether another thread gets the mutex at once; it gives it back quietly.
  XnStatus LockFromOtherThread() const {
    // Lock and unlock must run on the same thread, as ownership belongs to the thread. The quiet
    // unlock keeps the probe from moving the release count or waking a waiter, so tests can probe
    // between two readings of the count.
    return OnOtherThread([this] {
      const XnStatus status = mutex_.Lock(0);
      if (status == StatusOk) xnOSUnLockMutexQuietly(mutex_.Get());
      return status;
    });
  }
};

INSTANTIATE_TEST_SUITE_P(Kinds, UnlockKindTest, ::testing::ValuesIn(kUnlockKinds),
                         [](const auto& kind) { return std::string(kind.param.name); });

// Three locks need three unlocks. After two of them one hold is left: another thread still times
// out and the count is still `start`. The third frees the mutex and gives `start + 1` for the
// counted kind or `start + 0` for the quiet one; a fourth finds no hold and is refused.
TEST_P(UnlockKindTest, HoldsNestAndOnlyTheLastUnlockFreesAndCounts) {
  const uint32_t start = ReleaseCount();
  ASSERT_EQ(mutex_.Lock(0), StatusOk);
  ASSERT_EQ(mutex_.Lock(0), StatusOk);
  ASSERT_EQ(mutex_.Lock(0), StatusOk);
  EXPECT_EQ(Unlock(), StatusOk);
  // Mixing the kinds shows that both take from the same depth of holds, and that a counted unlock
  // which leaves a hold behind does not count.
  EXPECT_EQ(UnlockOtherKind(), StatusOk);
  EXPECT_EQ(LockFromOtherThread(), StatusOsMutexLockTimeout);
  EXPECT_EQ(ReleaseCount(), start);
  EXPECT_EQ(Unlock(), StatusOk);
  EXPECT_EQ(ReleaseCount(), start + GetParam().countedReleases);
  EXPECT_EQ(LockFromOtherThread(), StatusOk);
  EXPECT_EQ(Unlock(), StatusOsMutexNotOwner);
  EXPECT_EQ(ReleaseCount(), start + GetParam().countedReleases);
}

TEST_P(UnlockKindTest, UnlockByAThreadHoldingNoneIsRefusedAndChangesNothing) {
  const uint32_t start = ReleaseCount();
  EXPECT_EQ(Unlock(), StatusOsMutexNotOwner);
  ASSERT_EQ(mutex_.Lock(0), StatusOk);
  // The mutex is held here, but by the test's thread, so being locked is not enough: the caller
  // must be the holder. The probe that follows confirms that the refused unlock did not free it.
  EXPECT_EQ(OnOtherThread([this] { return Unlock(); }), StatusOsMutexNotOwner);
  EXPECT_EQ(LockFromOtherThread(), StatusOsMutexLockTimeout);
  EXPECT_EQ(ReleaseCount(), start);
  EXPECT_EQ(Unlock(), StatusOk);
}

TEST_P(UnlockKindTest, OnlyACountedReleaseEndsAReleaseWait) {
  ASSERT_EQ(mutex_.Lock(0), StatusOk);
  // Read while the mutex is still held and before the waiter starts. Should the unlock come before
  // the waiter is really waiting, the count already differs from `seen` and the wait still ends.
  const uint32_t seen = ReleaseCount();
  // A counted release ends the wait long before its time-out; after a quiet
  // one, which frees the mutex all the same, the wait runs out.
  const bool counted = GetParam().countedReleases != 0;
  const uint32_t waitMs = counted ? 30000 : 300;
  auto waiter = std::async(std::launch::async,
                           [&] { return xnOSWaitMutexRelease(mutex_.Get(), seen, waitMs); });
  // Checks that the wait has not ended while the mutex is held. The 50 ms must stay well below the
  // quiet case's 300 ms, or that wait could run out here.
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  ASSERT_EQ(Unlock(), StatusOk);
  // Shows that the mutex is free after either kind of unlock. The probe itself unlocks quietly, so
  // it cannot be what ends the wait.
  EXPECT_EQ(LockFromOtherThread(), StatusOk);
  EXPECT_EQ(waiter.get(), counted ? StatusOk : StatusOsMutexWaitTimeout);
  EXPECT_EQ(ReleaseCount(), seen + GetParam().countedReleases);
}

TEST_F(NamedMutexTest, LockTimesOutAfterItsWaitWithoutHoldingTheMutex) {
  // The two promises fix the order: the main thread tries to lock only once the holder has the
  // mutex, and the holder keeps it until the timed attempt is over.
  std::promise<void> locked;
  std::promise<void> release;
  std::thread holder([&] {
    ASSERT_EQ(mutex_.Lock(0), StatusOk);
    locked.set_value();
    release.get_future().wait();
    EXPECT_EQ(mutex_.Unlock(), StatusOk);
  });
  locked.get_future().wait();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(mutex_.Lock(100), StatusOsMutexLockTimeout);
  // Only the lower bound is checked, since a loaded machine may wake the thread much later than
  // 100 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  // A timed-out lock must leave no hold behind, so this thread has nothing to unlock.
  EXPECT_EQ(mutex_.Unlock(), StatusOsMutexNotOwner);
  release.set_value();
  holder.join();
  EXPECT_EQ(mutex_.Lock(1000), StatusOk);
  EXPECT_EQ(mutex_.Unlock(), StatusOk);
}

TEST_F(NamedMutexTest, ClosingReleasesTheClosingThreadsHoldsAndNullsTheHandle) {
  ScopedMutex other;
  ASSERT_EQ(other.Open(name_), StatusOk);
  XnMutexHandle closing = nullptr;
  // A raw handle, so that the test can see what closing does to the variable itself.
  ASSERT_EQ(xnOSCreateNamedMutex(&closing, name_.c_str()), StatusOk);
  ASSERT_EQ(xnOSLockMutex(closing, 0), StatusOk);
  ASSERT_EQ(xnOSLockMutex(closing, 0), StatusOk);
  EXPECT_EQ(OnOtherThread([&] { return other.Lock(0); }), StatusOsMutexLockTimeout);

  uint32_t before = 0;
  ASSERT_EQ(xnOSGetMutexReleaseCount(other.Get(), &before), StatusOk);
  EXPECT_EQ(xnOSCloseMutex(&closing), StatusOk);
  EXPECT_EQ(closing, nullptr);
  uint32_t after = 0;
  ASSERT_EQ(xnOSGetMutexReleaseCount(other.Get(), &after), StatusOk);
  // Closing drops both holds but frees the mutex once, so the count moves by one and not by two.
  EXPECT_EQ(after, before + 1);
  EXPECT_EQ(OnOtherThread([&] {
              const XnStatus status = other.Lock(0);
              if (status == StatusOk) other.Unlock();
              return status;
            }),
            StatusOk);
}

TEST_F(NamedMutexTest, TwoHandlesOfOneNameAreOneReentrantMutex) {
  ScopedMutex second;
  ASSERT_EQ(second.Open(name_), StatusOk);
  ASSERT_EQ(mutex_.Lock(0), StatusOk);
  // Succeeds at once although `mutex_` holds the lock, because the same thread owns it through the
  // other handle.
  ASSERT_EQ(second.Lock(0), StatusOk);
  // Each handle counts its own locks.
  EXPECT_EQ(second.Unlock(), StatusOk);
  // The thread still owns the mutex through `mutex_`, yet `second` has used up its single lock and
  // may not release the other handle's hold.
  EXPECT_EQ(second.Unlock(), StatusOsMutexNotOwner);
  EXPECT_EQ(OnOtherThread([&] { return second.Lock(0); }), StatusOsMutexLockTimeout);
  EXPECT_EQ(mutex_.Unlock(), StatusOk);

  // Closing one handle leaves the other working.
  ASSERT_EQ(second.Close(), StatusOk);
  EXPECT_EQ(mutex_.Lock(0), StatusOk);
  EXPECT_EQ(mutex_.Unlock(), StatusOk);
}

TEST_F(NamedMutexTest, OneHandleSerialisesManyThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  int counter = 0;  // guarded by the named mutex alone
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(mutex_.Lock(10000), StatusOk);
        ASSERT_EQ(mutex_.Lock(0), StatusOk);
        // Read and write are separate steps, so two threads inside at once would lose an increment
        // and the total would fall short of 4 * 2000 = 8000.
        const int seen = counter;
        counter = seen + 1;
        ASSERT_EQ(mutex_.Unlock(), StatusOk);
        ASSERT_EQ(mutex_.Unlock(), StatusOk);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, kThreads * kRounds);
}

TEST_F(NamedMutexTest, ReleaseCountMovesOnlyWhenTheMutexIsFreed) {
  uint32_t start = 0;
  ASSERT_EQ(xnOSGetMutexReleaseCount(mutex_.Get(), &start), StatusOk);
  ASSERT_EQ(mutex_.Lock(0), StatusOk);
  ASSERT_EQ(mutex_.Lock(0), StatusOk);
  ASSERT_EQ(mutex_.Unlock(), StatusOk);
  uint32_t count = 0;
  ASSERT_EQ(xnOSGetMutexReleaseCount(mutex_.Get(), &count), StatusOk);
  EXPECT_EQ(count, start);
  // With a time-out of 0 the wait is a plain comparison: the count still equals `start`, so it
  // times out. After the last unlock the same call finds `start + 1` and succeeds without any
  // further release.
  EXPECT_EQ(xnOSWaitMutexRelease(mutex_.Get(), start, 0), StatusOsMutexWaitTimeout);
  ASSERT_EQ(mutex_.Unlock(), StatusOk);
  ASSERT_EQ(xnOSGetMutexReleaseCount(mutex_.Get(), &count), StatusOk);
  EXPECT_EQ(count, start + 1);
  EXPECT_EQ(xnOSWaitMutexRelease(mutex_.Get(), start, 0), StatusOk);
}

TEST_F(NamedMutexTest, ReleaseWaitWakesOnReleaseAndTimesOutOtherwise) {
  ASSERT_EQ(mutex_.Lock(0), StatusOk);
  uint32_t seen = 0;
  ASSERT_EQ(xnOSGetMutexReleaseCount(mutex_.Get(), &seen), StatusOk);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(xnOSWaitMutexRelease(mutex_.Get(), seen, 100), StatusOsMutexWaitTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);

  auto waiter = std::async(std::launch::async,
                           [&] { return xnOSWaitMutexRelease(mutex_.Get(), seen, 30000); });
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  ASSERT_EQ(mutex_.Unlock(), StatusOk);
  EXPECT_EQ(waiter.get(), StatusOk);
}

TEST_F(NamedMutexTest, NoRecoveryIsCountedWithoutADeadHolder) {
  ASSERT_EQ(mutex_.Lock(0), StatusOk);
  ASSERT_EQ(mutex_.Unlock(), StatusOk);
  EXPECT_EQ(telvaro::MutexOwnerDeathCount(mutex_.Get()), 0u);
}

TEST(NamedMutexArgumentsTest, RefusesNullsLongNamesAndClosedHandles) {
  const std::string name = corvessa::test::UniqueName();
  corvessa::test::ShmCleanup cleanup(name);
  XnMutexHandle mutex = nullptr;
  EXPECT_EQ(xnOSCreateNamedMutex(nullptr, name.c_str()), StatusNullArgument);
  EXPECT_EQ(xnOSCreateNamedMutex(&mutex, nullptr), StatusNullArgument);
  // Pads the name to exactly 260 bytes, one over the limit; its first 259 bytes are accepted
  // below. The subtraction relies on the unique name being shorter than 260.
  const std::string tooLong = name + std::string(260 - name.size(), 'x');
  EXPECT_EQ(xnOSCreateNamedMutex(&mutex, tooLong.c_str()), StatusOsSharedMemoryNameTooLong);
  EXPECT_EQ(mutex, nullptr);
  ASSERT_EQ(xnOSCreateNamedMutex(&mutex, tooLong.substr(0, 259).c_str()), StatusOk);
  EXPECT_EQ(xnOSCloseMutex(&mutex), StatusOk);

  // The first close set the variable to null, so a second one reports an invalid handle. A null
  // pointer to the variable is a different error, a null argument.
  EXPECT_EQ(xnOSCloseMutex(&mutex), StatusInvalidHandle);
  EXPECT_EQ(xnOSCloseMutex(nullptr), StatusNullArgument);
  EXPECT_EQ(xnOSLockMutex(nullptr, 0), StatusInvalidHandle);
  EXPECT_EQ(xnOSUnLockMutex(nullptr), StatusInvalidHandle);
  EXPECT_EQ(xnOSUnLockMutexQuietly(nullptr), StatusInvalidHandle);
  uint32_t count = 0;
  EXPECT_EQ(xnOSGetMutexReleaseCount(nullptr, &count), StatusInvalidHandle);
  EXPECT_EQ(xnOSWaitMutexRelease(nullptr, 0, 0), StatusInvalidHandle);
  EXPECT_TRUE(cleanup.Entries().empty());
}

}  // namespace
