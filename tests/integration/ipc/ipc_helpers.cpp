// The helper processes of the named-object tests: each is this test binary
// re-run, talking to the test over its line channel.
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "platform/ipc/named_mutex.h"
#include "platform/ipc/named_object.h"
#include "tests/helpers/framework_handles.h"
#include "tests/integration/ipc/ipc_process_support.h"

namespace ipc_test {
namespace {

using corvessa::test::HelperEnv;
using corvessa::test::ReceiveFromParent;
using corvessa::test::ScopedMutex;
using corvessa::test::ScopedSharedMemory;
using corvessa::test::SendToParent;
using corvessa::test::SignalReady;
using Clock = std::chrono::steady_clock;

constexpr int kHelperFailed = 3;

uint32_t EnvNumber(const char* key, uint32_t fallback) {
  const std::string value = HelperEnv(key);
  return value.empty() ? fallback : static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
}

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Waits for the parent's command `command`; false when the channel ends first.
bool AwaitCommand(const char* command) {
  for (;;) {
    const auto line = ReceiveFromParent(kPatience * 3);
    if (!line.has_value()) return false;
    if (*line == command) return true;
  }
}

}  // namespace

// Opens the object of IPC_KIND ("mutex", else memory of IPC_SIZE bytes),
// reports the status and closes. IPC_NOBODY=1: as user nobody.
CORVESSA_TEST_HELPER(OpenAndReport) {
  if (HelperEnv("IPC_NOBODY") == "1" && !BecomeNobody()) return kHelperFailed;
  SignalReady();
  XnStatus status;
  if (HelperEnv("IPC_KIND") == "mutex") {
    ScopedMutex mutex;
    status = mutex.Open(MutexNameOf(HelperBase()));
  } else {
    ScopedSharedMemory memory;
    status = memory.Open(MemoryNameOf(HelperBase()), EnvNumber("IPC_SIZE", kBlockSize));
  }
  SendToParent(StatusLine(status));
  return 0;
}

// Locks the mutex IPC_DEPTH times; with IPC_TIMESTAMP also writes that
// timestamp and pointCount IPC_COUNT into the block, as a server caught in
// mid-update. Then obeys "unlock", "close" (the mutex handle) and "exit".
CORVESSA_TEST_HELPER(HoldMutex) {
  ScopedMutex mutex;
  ScopedSharedMemory memory;
  if (mutex.Open(MutexNameOf(HelperBase())) != StatusOk) return kHelperFailed;
  for (uint32_t depth = EnvNumber("IPC_DEPTH", 1); depth > 0; --depth) {
    if (mutex.Lock(0) != StatusOk) return kHelperFailed;
  }
  if (!HelperEnv("IPC_TIMESTAMP").empty()) {
    if (memory.Open(MemoryNameOf(HelperBase()), kBlockSize) != StatusOk) return kHelperFailed;
    auto* block = memory.As<ScenePointsBlock>();
    block->timestamp = EnvNumber("IPC_TIMESTAMP", 0);
    block->pointCount = EnvNumber("IPC_COUNT", 0);
  }
  SignalReady();
  for (;;) {
    const auto command = ReceiveFromParent(kPatience * 3);
    if (!command.has_value() || *command == "exit") return 0;
    if (*command == "unlock") SendToParent(StatusLine(mutex.Unlock()));
    if (*command == "close") SendToParent(StatusLine(mutex.Close()));
  }
}

// Tries the mutex for IPC_TIMEOUT ms and reports
// "locked <status> <elapsed ms> <recoveries>"; unlocks what it got.
CORVESSA_TEST_HELPER(LockAndReport) {
  ScopedMutex mutex;
  if (const XnStatus status = mutex.Open(MutexNameOf(HelperBase())); status != StatusOk) {
    SendToParent("open " + StatusLine(status));
    return kHelperFailed;
  }
  SignalReady();
  const auto start = Clock::now();
  const XnStatus status = mutex.Lock(EnvNumber("IPC_TIMEOUT", 0));
  SendToParent("locked " + std::to_string(status) + " " + std::to_string(MillisecondsSince(start)) +
               " " + std::to_string(telvaro::MutexOwnerDeathCount(mutex.Get())));
  if (status == StatusOk) mutex.Unlock();
  return 0;
}

// Reads the block under the mutex and reports "block <timestamp> <count>";
// with IPC_WRITE, then writes that timestamp.
CORVESSA_TEST_HELPER(JoinAndReport) {
  ScopedMutex mutex;
  ScopedSharedMemory memory;
  const std::string memoryName =
      HelperEnv("IPC_MEMORY").empty() ? MemoryNameOf(HelperBase()) : HelperEnv("IPC_MEMORY");
  if (mutex.Open(MutexNameOf(HelperBase())) != StatusOk ||
      memory.Open(memoryName, kBlockSize) != StatusOk ||
      mutex.Lock(static_cast<uint32_t>(kPatience.count())) != StatusOk) {
    SendToParent("failed");
    return kHelperFailed;
  }
  auto* block = memory.As<ScenePointsBlock>();
  SendToParent("block " + std::to_string(block->timestamp) + " " +
               std::to_string(block->pointCount));
  if (!HelperEnv("IPC_WRITE").empty()) block->timestamp = EnvNumber("IPC_WRITE", 0);
  mutex.Unlock();
  return 0;
}

// Keeps the block and the mutex open until "exit".
CORVESSA_TEST_HELPER(OpenAndHang) {
  ScopedMutex mutex;
  ScopedSharedMemory memory;
  if (mutex.Open(MutexNameOf(HelperBase())) != StatusOk ||
      memory.Open(MemoryNameOf(HelperBase()), kBlockSize) != StatusOk) {
    return kHelperFailed;
  }
  SignalReady();
  AwaitCommand("exit");
  return 0;
}

// On "go": opens both objects, counts itself in the block's pointCount under
// the mutex and reports "count <value> inode <inode>"; on "close" closes them.
CORVESSA_TEST_HELPER(CountAtOnce) {
  SignalReady();
  if (!AwaitCommand("go")) return kHelperFailed;
  ScopedSharedMemory memory;
  ScopedMutex mutex;
  const XnStatus memoryStatus = memory.Open(MemoryNameOf(HelperBase()), kBlockSize);
  const XnStatus mutexStatus = mutex.Open(MutexNameOf(HelperBase()));
  if (memoryStatus != StatusOk || mutexStatus != StatusOk ||
      mutex.Lock(static_cast<uint32_t>(kPatience.count())) != StatusOk) {
    SendToParent("failed " + std::to_string(memoryStatus) + " " + std::to_string(mutexStatus));
    return kHelperFailed;
  }
  const uint32_t value = ++memory.As<ScenePointsBlock>()->pointCount;
  mutex.Unlock();
  SendToParent("count " + std::to_string(value) + " inode " +
               std::to_string(MappedInode(memory.Address())));
  if (!AwaitCommand("close")) return kHelperFailed;
  const XnStatus closeMemory = memory.Close();
  const XnStatus closeMutex = mutex.Close();
  SendToParent(closeMemory == StatusOk && closeMutex == StatusOk ? "closed" : "close-failed");
  return 0;
}

// Plays an initialiser stopped between creating the memory object and
// initialising it: the object exists with garbage and no magic number, and
// the gate and usage locks are write-held. "release" closes it.
CORVESSA_TEST_HELPER(StallInitialiser) {
  std::string objectName;
  if (telvaro::MakeObjectName(MemoryNameOf(HelperBase()), telvaro::ObjectKind::kMemory,
                              &objectName) != StatusOk) {
    return kHelperFailed;
  }
  const int fd = ::shm_open(objectName.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0) return kHelperFailed;
  for (const off_t byte : {telvaro::kGateLockByte, telvaro::kUsageLockByte}) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) return kHelperFailed;
  }
  const size_t size = telvaro::kNamedObjectDataOffset + kBlockSize;
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return kHelperFailed;
  const std::string garbage(size, '\xAB');
  if (::pwrite(fd, garbage.data(), garbage.size(), 0) != static_cast<ssize_t>(size)) {
    return kHelperFailed;
  }
  SignalReady();
  if (!AwaitCommand("release")) return kHelperFailed;
  ::close(fd);
  SendToParent("released");
  AwaitCommand("exit");
  return 0;
}

// For IPC_MS milliseconds, opens and closes up to two block handles and one
// mutex handle at random. Each open block handle publishes its inode in
// slots IPC_INDEX*2 and +1 of the ledger file IPC_LEDGER and checks that
// every other published inode is the same; a counter in the ledger checks
// that the mutex is held by one process at a time. Reports
// "done <opens> <splits> <failures>".
CORVESSA_TEST_HELPER(Churn) {
  const int ledgerFd = ::open(HelperEnv("IPC_LEDGER").c_str(), O_RDWR);
  if (ledgerFd < 0) return kHelperFailed;
  const uint32_t slots = EnvNumber("IPC_SLOTS", 0);
  void* ledger = ::mmap(nullptr, (slots + 1) * sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED,
                        ledgerFd, 0);
  ::close(ledgerFd);
  if (ledger == MAP_FAILED) return kHelperFailed;
  auto* inodes = static_cast<uint64_t*>(ledger);
  auto inside = std::atomic_ref<uint64_t>(inodes[slots]);
  const uint32_t index = EnvNumber("IPC_INDEX", 0);
  std::mt19937 random(index * 7919 + static_cast<unsigned>(::getpid()));

  ScopedSharedMemory blocks[2];
  ScopedMutex mutex;
  uint64_t opens = 0;
  uint64_t splits = 0;
  uint64_t failures = 0;
  const auto end = Clock::now() + std::chrono::milliseconds(EnvNumber("IPC_MS", 1000));
  while (Clock::now() < end) {
    const auto choice = static_cast<unsigned>(random() % 3);
    if (choice < 2) {
      ScopedSharedMemory& block = blocks[choice];
      auto slot = std::atomic_ref<uint64_t>(inodes[index * 2 + choice]);
      if (block.Get() != nullptr) {
        slot.store(0);
        if (block.Close() != StatusOk) ++failures;
        continue;
      }
      if (block.Open(MemoryNameOf(HelperBase()), kBlockSize) != StatusOk) {
        ++failures;
        continue;
      }
      ++opens;
      const uint64_t inode = MappedInode(block.Address());
      slot.store(inode);
      for (uint32_t other = 0; other < slots; ++other) {
        const uint64_t seen = std::atomic_ref<uint64_t>(inodes[other]).load();
        if (seen != 0 && seen != inode) ++splits;
      }
    } else if (mutex.Get() != nullptr) {
      if (mutex.Close() != StatusOk) ++failures;
    } else if (mutex.Open(MutexNameOf(HelperBase())) != StatusOk ||
               mutex.Lock(static_cast<uint32_t>(kPatience.count())) != StatusOk) {
      ++failures;
    } else {
      if (inside.fetch_add(1) != 0) ++splits;
      inside.fetch_sub(1);
      if (mutex.Unlock() != StatusOk) ++failures;
    }
  }
  for (uint32_t i = 0; i < 2; ++i) {
    std::atomic_ref<uint64_t>(inodes[index * 2 + i]).store(0);
    if (blocks[i].Close() != StatusOk) ++failures;
  }
  if (mutex.Close() != StatusOk) ++failures;
  ::munmap(ledger, (slots + 1) * sizeof(uint64_t));
  SendToParent("done " + std::to_string(opens) + " " + std::to_string(splits) + " " +
               std::to_string(failures));
  return 0;
}

// Waits (futex) for a release of the mutex after the count it reads first,
// for IPC_TIMEOUT ms, and reports "waited <status> <elapsed ms>".
CORVESSA_TEST_HELPER(WaitRelease) {
  ScopedMutex mutex;
  uint32_t seen = 0;
  if (mutex.Open(MutexNameOf(HelperBase())) != StatusOk ||
      xnOSGetMutexReleaseCount(mutex.Get(), &seen) != StatusOk) {
    return kHelperFailed;
  }
  SignalReady();
  const auto start = Clock::now();
  const XnStatus status = xnOSWaitMutexRelease(mutex.Get(), seen, EnvNumber("IPC_TIMEOUT", 0));
  SendToParent("waited " + std::to_string(status) + " " + std::to_string(MillisecondsSince(start)));
  return 0;
}

// Opens the mutex and the block from a child in a new PID namespace and
// reports "mutex <status>" and "memory <status>" ("unshare-failed" when
// namespaces cannot be made here).
CORVESSA_TEST_HELPER(OpenInNewPidNamespace) {
  if (::unshare(CLONE_NEWPID) != 0) {
    SendToParent("unshare-failed");
    return 0;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ScopedMutex mutex;
    ScopedSharedMemory memory;
    SendToParent("mutex " + std::to_string(mutex.Open(MutexNameOf(HelperBase()))));
    SendToParent("memory " + std::to_string(memory.Open(MemoryNameOf(HelperBase()), kBlockSize)));
    mutex.Close();
    memory.Close();
    ::_exit(0);
  }
  int raw = 0;
  const bool reaped = child > 0 && ::waitpid(child, &raw, 0) == child;
  // After unshare this process can make no threads or children (the
  // namespace's init is gone), not even a sanitiser's leak checker: skip the
  // exit handlers.
  ::_exit(reaped && WIFEXITED(raw) ? WEXITSTATUS(raw) : kHelperFailed);
}

// As user nobody, creates the object IPC_PATH with mode 0666, as another
// local user squatting the name would.
CORVESSA_TEST_HELPER(PrecreateAsNobody) {
  if (!BecomeNobody()) return kHelperFailed;
  const std::string path = HelperEnv("IPC_PATH");
  const int fd = ::shm_open(path.substr(std::strlen("/dev/shm")).c_str(), O_RDWR | O_CREAT, 0666);
  if (fd < 0 || ::fchmod(fd, 0666) != 0 || ::ftruncate(fd, 4096) != 0) return kHelperFailed;
  ::close(fd);
  SendToParent("created");
  return 0;
}

// As user nobody, tries to open and to remove the test's objects; reports
// "attack <memory status> <mutex status> <unlink errno memory> <unlink errno
// mutex> <open errno>".
CORVESSA_TEST_HELPER(AttackAsNobody) {
  if (!BecomeNobody()) return kHelperFailed;
  ScopedSharedMemory memory;
  ScopedMutex mutex;
  const XnStatus memoryStatus = memory.Open(MemoryNameOf(HelperBase()), kBlockSize);
  const XnStatus mutexStatus = mutex.Open(MutexNameOf(HelperBase()));
  const auto unlinkError = [](const std::string& path) {
    return ::shm_unlink(path.substr(std::strlen("/dev/shm")).c_str()) == 0 ? 0 : errno;
  };
  const int unlinkMemory = unlinkError(ObjectPath(MemoryNameOf(HelperBase()), 's'));
  const int unlinkMutex = unlinkError(ObjectPath(MutexNameOf(HelperBase()), 'm'));
  const int fd = ::open(ObjectPath(MemoryNameOf(HelperBase()), 's').c_str(), O_RDWR);
  const int openError = fd < 0 ? errno : 0;
  if (fd >= 0) ::close(fd);
  SendToParent("attack " + std::to_string(memoryStatus) + " " + std::to_string(mutexStatus) + " " +
               std::to_string(unlinkMemory) + " " + std::to_string(unlinkMutex) + " " +
               std::to_string(openError));
  return 0;
}

}  // namespace ipc_test
