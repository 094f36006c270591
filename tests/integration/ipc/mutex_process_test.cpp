// The named mutex across real processes: a holder killed at depth two, the
// 100 ms time-out, re-entrance seen from another process, closing while
// holding, release waits, and openers from another PID namespace.
#include <signal.h>

#include <chrono>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/ipc/named_mutex.h"
#include "tests/helpers/framework_handles.h"
#include "tests/helpers/log_capture.h"
#include "tests/integration/ipc/ipc_process_support.h"

namespace ipc_test {
namespace {

using corvessa::test::ChildProcess;
using corvessa::test::ScopedMutex;
using corvessa::test::ScopedSharedMemory;

struct LockReport {
  XnStatus status = 0;
  long long elapsedMs = 0;
  uint32_t recoveries = 0;
};

// Parses "locked <status> <ms> <recoveries>" of LockAndReport.
std::optional<LockReport> ReceiveLockReport(ChildProcess& child, std::chrono::milliseconds wait) {
  const auto line = child.ReceiveLine(wait);
  // No line within `wait` gives an empty result, which callers must check before they read the
  // report.
  if (!line.has_value()) return std::nullopt;
  std::istringstream fields(*line);
  std::string word;
  LockReport report;
  // For example, "locked 0 12 1" gives status 0, 12 ms and 1 recovery.
  fields >> word >> report.status >> report.elapsedMs >> report.recoveries;
  // `EXPECT_EQ` and not `ASSERT_EQ`, because a fatal assertion returns without a value and cannot
  // be used in this function. A wrong word is recorded and the report is still returned.
  EXPECT_EQ(word, "locked") << *line;
  return report;
}

class MutexProcessTest : public IpcProcessTest {};

TEST_F(MutexProcessTest, HolderKilledAtDepthTwoLeavesTheMutexToTheWaitingServer) {
  // Set up before the lock below, so that it is there to catch the warning that the recovery logs.
  corvessa::test::LogCapture log;
  ScopedMutex mutex;
  ASSERT_EQ(mutex.Open(mutexName_), StatusOk);
  ChildProcess client = Start("HoldMutex", {"IPC_DEPTH=2"});
  ASSERT_TRUE(client.WaitReady(kPatience));

  // The kill comes while this thread waits for the lock (or just before).
  std::thread killer([&] { client.Kill(SIGKILL); });
  // Either order of kill and lock must end in `StatusOk`. The recovery does not show in the
  // status, only in the death count and the log.
  const XnStatus locked = mutex.Lock(static_cast<uint32_t>(kPatience.count()));
  // Joined before the first assertion that follows. An early return with a joinable `std::thread`
  // would end the whole test program through `std::terminate`.
  killer.join();
  ASSERT_EQ(locked, StatusOk);
  ASSERT_TRUE(client.WaitFor(kPatience).has_value());
  EXPECT_EQ(telvaro::MutexOwnerDeathCount(mutex.Get()), 1u);
  const std::string text = log.Text();
  EXPECT_NE(text.find("WARNING [Telvaro]"), std::string::npos) << text;
  EXPECT_NE(text.find(mutexName_), std::string::npos) << text;

  // The dead holder's depth is gone: one unlock frees the mutex for others.
  ASSERT_EQ(mutex.Unlock(), StatusOk);
  ChildProcess next = Start("LockAndReport");
  ASSERT_TRUE(next.WaitReady(kPatience));
  const auto report = ReceiveLockReport(next, kPatience);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->status, StatusOk);
  // The count travels with the mutex, so this process still sees the 1 from the earlier recovery.
  // It would be 2 if the unlock had not left a normal mutex.
  EXPECT_EQ(report->recoveries, 1u) << "a second recovery means the mutex was left inconsistent";
  EXPECT_TRUE(next.ExitsWith(0, kPatience));
  EXPECT_EQ(mutex.Lock(0), StatusOk);
  EXPECT_EQ(mutex.Unlock(), StatusOk);
}

TEST_F(MutexProcessTest, LockHeldElsewhereTimesOutAfter100MsAndLeavesTheHolderAlone) {
  ChildProcess holder = Start("HoldMutex");
  ASSERT_TRUE(holder.WaitReady(kPatience));
  ScopedMutex mutex;
  ASSERT_EQ(mutex.Open(mutexName_), StatusOk);
  const auto start = std::chrono::steady_clock::now();
  // The time-out comes from `kBlockLockTimeoutMs`, while the bound below is a literal 100 ms, so a
  // shorter constant would fail the test. The upper bound is loose to allow for a loaded machine.
  EXPECT_EQ(mutex.Lock(kBlockLockTimeoutMs), StatusOsMutexLockTimeout);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 100ms);
  EXPECT_LT(elapsed, kPatience);
  // A lock that timed out gives no ownership, so the unlock must be refused and must not free the
  // holder's lock.
  EXPECT_EQ(mutex.Unlock(), StatusOsMutexNotOwner);
  EXPECT_EQ(mutex.Lock(0), StatusOsMutexLockTimeout) << "the holder must still hold it";

  ASSERT_TRUE(holder.Send("unlock"));
  EXPECT_EQ(holder.ReceiveLine(kPatience), StatusLine(StatusOk));
  EXPECT_EQ(mutex.Lock(static_cast<uint32_t>(kPatience.count())), StatusOk);
  EXPECT_EQ(mutex.Unlock(), StatusOk);
  // An ordinary hand-over from a live holder must not be counted as an owner death.
  EXPECT_EQ(telvaro::MutexOwnerDeathCount(mutex.Get()), 0u);
}

// Locked twice by the test (through one handle or through two handles of
// the name): another process gets the mutex only after the second unlock.
class TakenTwiceTest : public MutexProcessTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TakenTwiceTest, AnotherProcessWaitsUntilTheSecondRelease) {
  const bool twoHandles = GetParam();
  ScopedMutex first;
  ScopedMutex second;
  ASSERT_EQ(first.Open(mutexName_), StatusOk);
  ASSERT_EQ(second.Open(mutexName_), StatusOk);
  // With one handle, `other` is just another name for `first`, so the same steps below cover both
  // cases.
  const ScopedMutex& other = twoHandles ? second : first;
  ASSERT_EQ(first.Lock(0), StatusOk);
  // A time-out of 0 leaves no time to wait, so this passes only if the mutex counts the thread
  // that owns it and not the handle used.
  ASSERT_EQ(other.Lock(0), StatusOk);

  // The client may wait 20000 ms, so its own time-out cannot end the two 300 ms silences checked
  // below.
  ChildProcess client =
      Start("LockAndReport", {"IPC_TIMEOUT=" + std::to_string(kPatience.count())});
  ASSERT_TRUE(client.WaitReady(kPatience));
  EXPECT_FALSE(client.ReceiveLine(300ms).has_value());
  ASSERT_EQ(other.Unlock(), StatusOk);
  EXPECT_FALSE(client.ReceiveLine(300ms).has_value()) << "freed after the first release";
  ASSERT_EQ(first.Unlock(), StatusOk);
  const auto report = ReceiveLockReport(client, kPatience);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->status, StatusOk);
  EXPECT_EQ(report->recoveries, 0u);
}

// `Bool()` yields false and true, which become "OneHandle" and "TwoHandles".
INSTANTIATE_TEST_SUITE_P(OneOrTwoHandles, TakenTwiceTest, ::testing::Bool(), [](const auto& param) {
  return param.param ? "TwoHandles" : "OneHandle";
});

TEST_F(MutexProcessTest, HolderClosingItsHandleFreesTheMutexAndWakesWaiters) {
  ScopedMutex mutex;
  ASSERT_EQ(mutex.Open(mutexName_), StatusOk);
  ChildProcess holder = Start("HoldMutex", {"IPC_DEPTH=2"});
  ASSERT_TRUE(holder.WaitReady(kPatience));
  uint32_t seen = 0;
  // The count is read before the holder is told to close. The wait is for a change from `seen`, so
  // a release that comes before the other thread starts waiting is not missed.
  ASSERT_EQ(xnOSGetMutexReleaseCount(mutex.Get(), &seen), StatusOk);
  // `std::launch::async` runs the wait on a thread of its own. If an assertion returns early, the
  // destructor of the future blocks until that wait ends, at most about 20 s.
  auto released = std::async(std::launch::async, [&] {
    return xnOSWaitMutexRelease(mutex.Get(), seen, static_cast<uint32_t>(kPatience.count()));
  });
  // The holder has locked twice, so its single close must give up both levels.
  ASSERT_TRUE(holder.Send("close"));
  EXPECT_EQ(holder.ReceiveLine(kPatience), StatusLine(StatusOk));
  EXPECT_EQ(released.get(), StatusOk);
  // The holder process lives on; the mutex is free, not recovered.
  EXPECT_EQ(mutex.Lock(0), StatusOk);
  EXPECT_EQ(telvaro::MutexOwnerDeathCount(mutex.Get()), 0u);
  EXPECT_EQ(mutex.Unlock(), StatusOk);
}

TEST_F(MutexProcessTest, ReleaseWaiterInAnotherProcessWakesOnTheRelease) {
  ScopedMutex mutex;
  ASSERT_EQ(mutex.Open(mutexName_), StatusOk);
  ASSERT_EQ(mutex.Lock(0), StatusOk);
  ChildProcess waiter = Start("WaitRelease", {"IPC_TIMEOUT=" + std::to_string(kPatience.count())});
  ASSERT_TRUE(waiter.WaitReady(kPatience));
  // Takes the depth from one to two, and the unlock after it goes back to one. The mutex is still
  // held then, so the waiter must stay silent.
  ASSERT_EQ(mutex.Lock(0), StatusOk);
  ASSERT_EQ(mutex.Unlock(), StatusOk);
  EXPECT_FALSE(waiter.ReceiveLine(200ms).has_value()) << "woken by an inner unlock";
  ASSERT_EQ(mutex.Unlock(), StatusOk);
  const auto line = waiter.ReceiveLine(kPatience);
  ASSERT_TRUE(line.has_value());
  // The space after the status is part of the match, so a status of 0 is not confused with a
  // longer number that begins with 0. The time that follows is left open.
  EXPECT_EQ(line->rfind("waited " + std::to_string(StatusOk) + " ", 0), 0u) << *line;
}

TEST_F(MutexProcessTest, ReleaseWaiterInAnotherProcessTimesOutWithoutARelease) {
  ScopedMutex mutex;
  ASSERT_EQ(mutex.Open(mutexName_), StatusOk);
  ASSERT_EQ(mutex.Lock(0), StatusOk);
  // The test keeps the lock the whole time, so only the waiter's own 200 ms limit can end its
  // wait.
  ChildProcess waiter = Start("WaitRelease", {"IPC_TIMEOUT=200"});
  const auto line = waiter.ReceiveLine(kPatience);
  ASSERT_EQ(line, "ready");
  const auto report = waiter.ReceiveLine(kPatience);
  ASSERT_TRUE(report.has_value());
  std::istringstream fields(*report);
  std::string word;
  XnStatus status = 0;
  long long elapsedMs = 0;
  fields >> word >> status >> elapsedMs;
  EXPECT_EQ(status, StatusOsMutexWaitTimeout);
  EXPECT_GE(elapsedMs, 200);
  // The waiter only watched for a release, so the lock still belongs to this thread.
  EXPECT_EQ(mutex.Unlock(), StatusOk);
}

TEST_F(MutexProcessTest, OpenerInAnotherPidNamespaceIsRefusedTheMutexButNotTheBlock) {
  ScopedMutex mutex;
  ScopedSharedMemory memory;
  ASSERT_EQ(mutex.Open(mutexName_), StatusOk);
  ASSERT_EQ(memory.Open(memoryName_, kBlockSize), StatusOk);
  ChildProcess helper = Start("OpenInNewPidNamespace");
  const auto first = helper.ReceiveLine(kPatience);
  ASSERT_TRUE(first.has_value());
  // The first line is either this notice or the mutex result. Making a namespace needs rights that
  // some machines do not give, so that case is skipped and not failed.
  if (*first == "unshare-failed") GTEST_SKIP() << "no PID namespaces can be made here";
  EXPECT_EQ(*first, "mutex " + std::to_string(StatusOsMutexOtherNamespace));
  // The same helper must get the block with `StatusOk`; only the mutex is refused across
  // namespaces.
  EXPECT_EQ(helper.ReceiveLine(kPatience), "memory " + std::to_string(StatusOk));
  EXPECT_TRUE(helper.ExitsWith(0, kPatience));
  // The refused opener changed nothing.
  EXPECT_EQ(mutex.Lock(0), StatusOk);
  EXPECT_EQ(mutex.Unlock(), StatusOk);
}

}  // namespace
}  // namespace ipc_test
