// Lifetime of named objects across real processes: a killed server, every
// user killed, simultaneous creators, a stalled or killed initialiser,
// random opens and closes, handles inherited through fork, and objects of
// another layout.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ipc/named_mutex.h"
#include "platform/ipc/named_object.h"
#include "tests/helpers/framework_handles.h"
#include "tests/integration/ipc/ipc_process_support.h"

namespace ipc_test {
namespace {

using Clock = std::chrono::steady_clock;
using corvessa::test::ChildProcess;
using corvessa::test::ScopedMutex;
using corvessa::test::ScopedSharedMemory;

// Compares raw bytes, so padding between the block's fields must be zero too. A `size` of 0 would
// pass, since `std::all_of` is true for an empty range; the callers here pass `kBlockSize`.
bool AllZero(const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  return std::all_of(bytes, bytes + size, [](unsigned char byte) { return byte == 0; });
}

class LifetimeProcessTest : public IpcProcessTest {};

// This process stays a user of both objects from before the server starts until the end. The kill
// therefore never leaves them without a user, and the restarted server must join the old block
// instead of getting a new one.
TEST_F(LifetimeProcessTest, ServerKilledMidUpdateLeavesTheBlockToItsClientAndSuccessor) {
  ScopedMutex mutex;
  ScopedSharedMemory memory;
  ASSERT_EQ(mutex.Open(mutexName_), StatusOk);
  ASSERT_EQ(memory.Open(memoryName_, kBlockSize), StatusOk);
  ChildProcess server = Start("HoldMutex", {"IPC_TIMESTAMP=42", "IPC_COUNT=3"});
  ASSERT_TRUE(server.WaitReady(kPatience));
  // SIGKILL cannot be caught, so the server runs no destructor or handler and closes nothing
  // itself.
  server.Kill(SIGKILL);
  const auto ended = server.WaitFor(kPatience);
  // Confirms that the signal ended the server. A helper that had exited by itself would leave the
  // case untested.
  ASSERT_TRUE(ended.has_value() && ended->KilledBy(SIGKILL));

  // `kPatience` is held in milliseconds, so `count()` is 20000 and not 20.
  ASSERT_EQ(mutex.Lock(static_cast<uint32_t>(kPatience.count())), StatusOk);
  EXPECT_EQ(memory.As<ScenePointsBlock>()->timestamp, 42u);
  ASSERT_EQ(mutex.Unlock(), StatusOk);

  // The mutex is unlocked by now and both handles are still open here. The helper must report the
  // killed server's timestamp 42 and count 3.
  ChildProcess restarted = Start("JoinAndReport");
  EXPECT_EQ(restarted.ReceiveLine(kPatience), "block 42 3") << "the joined block was reset";
  EXPECT_TRUE(restarted.ExitsWith(0, kPatience));
}

// Unlike the test above, this one opens no handle of its own before the kills. A handle here would
// count as a live user and keep the old block in use.
TEST_F(LifetimeProcessTest, EveryUserKilledLeavesAFreshBlockAndNoNamesAfterTheNextRun) {
  ChildProcess holder = Start("HoldMutex", {"IPC_TIMESTAMP=42", "IPC_COUNT=3"});
  ChildProcess user = Start("OpenAndHang");
  ASSERT_TRUE(holder.WaitReady(kPatience));
  ASSERT_TRUE(user.WaitReady(kPatience));
  holder.Kill(SIGKILL);
  user.Kill(SIGKILL);
  ASSERT_TRUE(holder.WaitFor(kPatience).has_value());
  ASSERT_TRUE(user.WaitFor(kPatience).has_value());
  // The two entries are the memory object and the mutex.
  EXPECT_EQ(cleanup_.Entries().size(), 2u) << "SIGKILL leaves the names behind";

  // The next server, a process of its own, sees all-zero and a free mutex.
  ChildProcess next = Start("JoinAndReport");
  EXPECT_EQ(next.ReceiveLine(kPatience), "block 0 0");
  EXPECT_TRUE(next.ExitsWith(0, kPatience));
  // The clean exit of this one process must also clear what the two killed ones left, so no name
  // may remain.
  EXPECT_TRUE(cleanup_.Entries().empty());

  // With the names gone, these opens create both objects anew, and the whole block can be checked,
  // not just the two reported fields.
  ScopedSharedMemory memory;
  ScopedMutex mutex;
  ASSERT_EQ(memory.Open(memoryName_, kBlockSize), StatusOk);
  ASSERT_EQ(mutex.Open(mutexName_), StatusOk);
  EXPECT_TRUE(AllZero(memory.Address(), kBlockSize));
  EXPECT_EQ(mutex.Lock(0), StatusOk);
  // The holder died owning the old mutex, so taking that one over would have counted an owner
  // death. Zero shows that this is another mutex.
  EXPECT_EQ(telvaro::MutexOwnerDeathCount(mutex.Get()), 0u) << "the old mutex was kept";
  EXPECT_EQ(mutex.Unlock(), StatusOk);
}

// Processes started together on one name: one initialiser per object (each
// counts itself once in one block), one inode for all, nothing left after.
class SimultaneousCreatorsTest : public LifetimeProcessTest,
                                 public ::testing::WithParamInterface<int> {};

TEST_P(SimultaneousCreatorsTest, ShareOneObjectAndNeverZeroALiveBlock) {
  const int count = GetParam();
  for (int round = 0; round < 3; ++round) {
    std::vector<ChildProcess> creators;
    for (int i = 0; i < count; ++i) creators.push_back(Start("CountAtOnce"));
    // A loop of its own, so that no creator gets its "go" before the whole group is ready. Sending
    // "go" in the same loop would spread the creators out by their start-up times and weaken the
    // race.
    for (ChildProcess& creator : creators) ASSERT_TRUE(creator.WaitReady(kPatience));
    for (ChildProcess& creator : creators) ASSERT_TRUE(creator.Send("go"));

    std::set<uint32_t> values;
    std::set<uint64_t> inodes;
    for (ChildProcess& creator : creators) {
      const auto line = creator.ReceiveLine(kPatience);
      ASSERT_TRUE(line.has_value());
      std::istringstream fields(*line);
      std::string countWord, inodeWord;
      uint32_t value = 0;
      uint64_t inode = 0;
      fields >> countWord >> value >> inodeWord >> inode;
      ASSERT_EQ(countWord, "count") << *line;
      // With 16 creators on one block the values are 1 to 16. If the block were zeroed midway, or
      // two blocks existed, some value would come twice and the set would hold fewer than 16.
      values.insert(value);
      inodes.insert(inode);
    }
    EXPECT_EQ(values.size(), static_cast<size_t>(count)) << "round " << round;
    // `std::set` is sorted, so `rbegin()` is the largest value: the last creator to count must
    // have seen all the others.
    EXPECT_EQ(*values.rbegin(), static_cast<uint32_t>(count)) << "round " << round;
    EXPECT_EQ(inodes.size(), 1u) << "round " << round;
    // "close" is sent only after every report has been read, so no creator is told to leave while
    // another may still be counting.
    for (ChildProcess& creator : creators) ASSERT_TRUE(creator.Send("close"));
    for (ChildProcess& creator : creators) {
      EXPECT_EQ(creator.ReceiveLine(kPatience), "closed");
      EXPECT_TRUE(creator.ExitsWith(0, kPatience));
    }
    // An empty directory also matters to the next round, which has to start with creation again
    // and not with a join.
    EXPECT_TRUE(cleanup_.Entries().empty()) << "round " << round;
  }
}

// Two is the smallest group that can race; sixteen puts many openers behind one initialiser.
INSTANTIATE_TEST_SUITE_P(TwoAndSixteen, SimultaneousCreatorsTest, ::testing::Values(2, 16));

TEST_F(LifetimeProcessTest, StoppedInitialiserDelaysOpenersBoundedlyNeverForEver) {
  ChildProcess initialiser = Start("StallInitialiser");
  ASSERT_TRUE(initialiser.WaitReady(kPatience));
  // A stopped process is still alive, so the kernel releases nothing it holds, as it would after a
  // death. Only the opener's own time limit can end the wait.
  initialiser.Kill(SIGSTOP);

  ScopedSharedMemory memory;
  const auto start = std::chrono::steady_clock::now();
  // The streamed text is evaluated only when the check fails. `WaitFor(0ms)` then polls without
  // waiting, and `value_or` stands in when there is no exit status to print.
  EXPECT_EQ(memory.Open(memoryName_, kBlockSize), StatusOsSharedMemoryBusy)
      << "initialiser: "
      << initialiser.WaitFor(0ms).value_or(corvessa::test::ExitStatus{}).ToString();
  // The lower bound shows that the opener waited out the full `kGateWaitMs` before it gave up,
  // instead of being refused at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(telvaro::kGateWaitMs));

  // An opener that waits while the initialiser continues and goes completes.
  ChildProcess waiter = Start("OpenAndReport");
  ASSERT_TRUE(waiter.WaitReady(kPatience));
  // SIGCONT has to come before the "released" answer is awaited, since a stopped process cannot
  // read the command or reply.
  initialiser.Kill(SIGCONT);
  ASSERT_TRUE(initialiser.Send("release"));
  EXPECT_EQ(initialiser.ReceiveLine(kPatience), "released");
  EXPECT_EQ(waiter.ReceiveLine(kPatience), StatusLine(StatusOk));

  ASSERT_EQ(memory.Open(memoryName_, kBlockSize), StatusOk);
  EXPECT_TRUE(AllZero(memory.Address(), kBlockSize)) << "the half-made object was kept";
}

TEST_F(LifetimeProcessTest, KilledInitialiserLeavesTheNameUsable) {
  ChildProcess initialiser = Start("StallInitialiser");
  ASSERT_TRUE(initialiser.WaitReady(kPatience));
  initialiser.Kill(SIGKILL);
  // Waiting for the exit puts the open below after the death. Here the open must succeed, while a
  // merely stopped initialiser makes it end as busy.
  ASSERT_TRUE(initialiser.WaitFor(kPatience).has_value());

  ScopedSharedMemory memory;
  ASSERT_EQ(memory.Open(memoryName_, kBlockSize), StatusOk);
  EXPECT_TRUE(AllZero(memory.Address(), kBlockSize));
}

TEST_F(LifetimeProcessTest, RandomOpensAndClosesNeverSplitAnObjectAndLeaveNothing) {
  constexpr uint32_t kProcesses = 6;
  // Two slots for each process make 12 in all, shared by the six churners.
  constexpr uint32_t kSlots = kProcesses * 2;
  // `mkstemp` writes the chosen name over the six X characters, so this must be a writable array
  // and not a pointer to a literal.
  char ledgerPath[] = "/tmp/ipc-ledger-XXXXXX";
  const int ledger = ::mkstemp(ledgerPath);
  ASSERT_GE(ledger, 0);
  // The size is (12 + 1) * 8 = 104 bytes. `ftruncate` fills the new length with zeros, so every
  // word starts at 0. The descriptor can be closed afterwards because the helpers get the file by
  // its path.
  ASSERT_EQ(::ftruncate(ledger, (kSlots + 1) * sizeof(uint64_t)), 0);
  ::close(ledger);

  std::vector<ChildProcess> churners;
  for (uint32_t i = 0; i < kProcesses; ++i) {
    // All churners share one ledger and one slot count and differ only in their index, 0 to 5. The
    // 2000 ms they are given lie well within the 20 s allowed for each report.
    churners.push_back(Start(
        "Churn", {"IPC_LEDGER=" + std::string(ledgerPath), "IPC_SLOTS=" + std::to_string(kSlots),
                  "IPC_INDEX=" + std::to_string(i), "IPC_MS=2000"}));
  }
  uint64_t totalOpens = 0;
  for (ChildProcess& churner : churners) {
    const auto line = churner.ReceiveLine(kPatience);
    ASSERT_TRUE(line.has_value());
    std::istringstream fields(*line);
    std::string word;
    uint64_t opens = 0, splits = 0, failures = 0;
    // The line reads "done", opens, splits, failures. For example, "done 50 0 0" adds 50 to the
    // total and passes both zero checks.
    fields >> word >> opens >> splits >> failures;
    ASSERT_EQ(word, "done") << *line;
    EXPECT_EQ(splits, 0u);
    EXPECT_EQ(failures, 0u);
    totalOpens += opens;
    EXPECT_TRUE(churner.ExitsWith(0, kPatience));
  }
  ::unlink(ledgerPath);
  // Guards against an empty success: no splits would prove little if the churners had hardly
  // opened anything.
  EXPECT_GT(totalOpens, 100u);
  EXPECT_TRUE(cleanup_.Entries().empty());
}

TEST_F(LifetimeProcessTest, HandleClosedInAForkChildLeavesTheParentsObjectsAlive) {
  ScopedMutex mutex;
  ScopedSharedMemory memory;
  ASSERT_EQ(mutex.Open(mutexName_), StatusOk);
  ASSERT_EQ(memory.Open(memoryName_, kBlockSize), StatusOk);
  memory.As<ScenePointsBlock>()->timestamp = 7;
  // Locked before the fork, so the child inherits a handle whose lock belongs to the parent.
  ASSERT_EQ(mutex.Lock(0), StatusOk);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child reports through its exit status, 0 only when both closes succeed. `_exit` ends it
    // without running the destructors or the rest of the test.
    const bool closed = memory.Close() == StatusOk && mutex.Close() == StatusOk;
    ::_exit(closed ? 0 : 1);
  }
  int raw = 0;
  ASSERT_EQ(::waitpid(child, &raw, 0), child);
  ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);

  // The child's close released neither the parent's lock nor its usage.
  ChildProcess prober = Start("LockAndReport");
  const auto line = prober.ReceiveLine(kPatience);
  ASSERT_EQ(line, "ready");
  // `rfind(prefix, 0)` matches only at the start of the line, so a result of 0 means "starts
  // with". The fields after the status vary and are ignored. A missing line becomes an empty
  // string and fails the check.
  EXPECT_EQ(prober.ReceiveLine(kPatience).value_or("").rfind(
                "locked " + std::to_string(StatusOsMutexLockTimeout), 0),
            0u);
  ASSERT_EQ(mutex.Unlock(), StatusOk);

  // Checks sharing in both directions: the joiner must read the parent's 7, and the parent must
  // then see the joiner's 8 through its own mapping.
  ChildProcess joiner = Start("JoinAndReport", {"IPC_WRITE=8"});
  EXPECT_EQ(joiner.ReceiveLine(kPatience), "block 7 0");
  EXPECT_TRUE(joiner.ExitsWith(0, kPatience));
  EXPECT_EQ(memory.As<ScenePointsBlock>()->timestamp, 8u);
}

// One user of the test's block and mutex, in this process or in a fork
// child of it; the child takes its steps on the parent's command.
class BlockUser {
 public:
  // Only references are kept. After a fork they name the handles in the child's own copy of
  // memory, so a close there goes through the child's handle.
  BlockUser(ScopedMutex& mutex, ScopedSharedMemory& memory) : mutex_(mutex), memory_(memory) {}

  // The block goes first. If closing it fails, the mutex is left open and the result is false.
  bool Close() { return memory_.Close() == StatusOk && mutex_.Close() == StatusOk; }
  // Reads the mapped block, so the test asks this only of a user that has not closed yet.
  bool Sees(uint64_t timestamp) const {
    return memory_.As<ScenePointsBlock>()->timestamp == timestamp;
  }

 private:
  ScopedMutex& mutex_;
  ScopedSharedMemory& memory_;
};

enum class FirstToClose { kParent, kChild };

// GoogleTest finds this overload by its argument type and uses it to show the parameter in failure
// messages.
void PrintTo(FirstToClose first, std::ostream* os) {
  *os << (first == FirstToClose::kParent ? "parent first" : "child first");
}

class ForkCloseOrderTest : public LifetimeProcessTest,
                           public ::testing::WithParamInterface<FirstToClose> {};

// Commands to the child: 'c' close, 's' whether it sees the joiner's write.
// It answers 'y' or 'n' and ends when its socket closes.
[[noreturn]] void RunForkedUser(int socket, BlockUser user) {
  char command = 0;
  // `read` returns 0 once the parent's end is closed, which ends the loop. This needs the child to
  // have closed its own copy of that end first, or the end of the stream would never come.
  while (::read(socket, &command, 1) == 1) {
    const bool done = command == 'c' ? user.Close() : user.Sees(8);
    const char answer = done ? 'y' : 'n';
    if (::write(socket, &answer, 1) != 1) break;
  }
  ::_exit(0);
}

// Blocks until the child has carried out the command, so each step is finished before the next
// begins. False means either an 'n' or a failed exchange.
bool Ask(int socket, char command) {
  char answer = 0;
  return ::write(socket, &command, 1) == 1 && ::read(socket, &answer, 1) == 1 && answer == 'y';
}

// A fork child is a user of its own: whichever of parent and child closes
// first, the other keeps the live objects, a new opener joins them at once
// and shares them, and the last close removes both names.
TEST_P(ForkCloseOrderTest, TheOtherKeepsTheLiveObjectsAndTheLastCloseRemovesThem) {
  ScopedMutex mutex;
  ScopedSharedMemory memory;
  ASSERT_EQ(mutex.Open(mutexName_), StatusOk);
  ASSERT_EQ(memory.Open(memoryName_, kBlockSize), StatusOk);
  memory.As<ScenePointsBlock>()->timestamp = 7;
  int sockets[2];
  // `SOCK_CLOEXEC` keeps the ends out of programs started with exec. An inherited copy of the
  // parent's end would keep the child waiting for commands.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(sockets[0]);
    // Never returns, so the child does not go on into the parent's half of the test.
    RunForkedUser(sockets[1], BlockUser(mutex, memory));
  }
  ::close(sockets[1]);
  BlockUser parent(mutex, memory);
  const bool parentFirst = GetParam() == FirstToClose::kParent;

  // Only the chosen branch is evaluated, so exactly one user closes here. For `kParent` this
  // process closes and the child stays on; for `kChild` it is the other way round.
  EXPECT_TRUE(parentFirst ? parent.Close() : Ask(sockets[0], 'c'));
  const auto started = Clock::now();
  ChildProcess joiner = Start("JoinAndReport", {"IPC_WRITE=8"});
  EXPECT_EQ(joiner.ReceiveLine(kPatience), "block 7 0") << "the joiner got a fresh block";
  EXPECT_TRUE(joiner.ExitsWith(0, kPatience));
  // The limit is half of 20 s, thus 10 s for starting the joiner, its report and its exit.
  EXPECT_LT(Clock::now() - started, kPatience / 2) << "the open waited for a gate left locked";
  // Asks the user that is still open; it must see the 8 written by the joiner in the block it
  // kept.
  EXPECT_TRUE(parentFirst ? Ask(sockets[0], 's') : parent.Sees(8));
  EXPECT_FALSE(cleanup_.Entries().empty());

  // The second close, by the user that was still open. Nobody is left after it, so the names must
  // be gone at the end.
  EXPECT_TRUE(parentFirst ? Ask(sockets[0], 'c') : parent.Close());
  ::close(sockets[0]);
  int raw = 0;
  // The parent's socket end has to be closed before this wait. Otherwise the child would still be
  // reading commands, and both processes would wait for ever.
  ASSERT_EQ(::waitpid(child, &raw, 0), child);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
  EXPECT_TRUE(cleanup_.Entries().empty());
}

INSTANTIATE_TEST_SUITE_P(EitherOrder, ForkCloseOrderTest,
                         ::testing::Values(FirstToClose::kParent, FirstToClose::kChild),
                         [](const ::testing::TestParamInfo<FirstToClose>& param) {
                           // Test names may not contain spaces, so the texts of `PrintTo` cannot
                           // be used here.
                           return param.param == FirstToClose::kParent ? "ParentFirst"
                                                                       : "ChildFirst";
                         });

TEST_F(LifetimeProcessTest, ObjectsOfAnotherLayoutAreRefusedAndNotMappedPastTheirEnd) {
  ScopedSharedMemory memory;
  ScopedMutex mutex;
  ASSERT_EQ(memory.Open(memoryName_, kBlockSize), StatusOk);
  ASSERT_EQ(mutex.Open(mutexName_), StatusOk);

  // The object was made with `kBlockSize`. An opener that asks for 4096 bytes must be turned away,
  // since touching mapped pages beyond the end of an object raises SIGBUS.
  ChildProcess bigger = Start("OpenAndReport", {"IPC_SIZE=4096"});
  ASSERT_TRUE(bigger.WaitReady(kPatience));
  EXPECT_EQ(bigger.ReceiveLine(kPatience), StatusLine(StatusOsSharedMemoryWrongLayout));

  // A mutex object whose header says another layout version.
  const int fd = ::open(ObjectPath(mutexName_, 'm').c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // One more than the built-in version, so it differs whatever that version is.
  const uint32_t otherVersion = telvaro::kNamedObjectLayoutVersion + 1;
  // Writes only the version field at its own offset. The rest of the header and the mutex in use
  // stay as they were.
  ASSERT_EQ(::pwrite(fd, &otherVersion, sizeof(otherVersion),
                     offsetof(telvaro::NamedObjectHeader, layoutVersion)),
            static_cast<ssize_t>(sizeof(otherVersion)));
  ::close(fd);
  ChildProcess opener = Start("OpenAndReport", {"IPC_KIND=mutex"});
  ASSERT_TRUE(opener.WaitReady(kPatience));
  EXPECT_EQ(opener.ReceiveLine(kPatience), StatusLine(StatusOsSharedMemoryWrongLayout));
  // This handle was opened before the version was changed and must go on working.
  EXPECT_EQ(mutex.Lock(0), StatusOk) << "the refused opener must not disturb the users";
  EXPECT_EQ(mutex.Unlock(), StatusOk);
}

}  // namespace
}  // namespace ipc_test
