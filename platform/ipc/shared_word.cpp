// A word of named shared memory as a futex between processes: the wait and
// wake of lock-free readers and their writers.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "framework/telvaro.h"
#include "platform/ipc/monotonic_deadline.h"

extern "C" XnStatus xnOSWaitWordChange(const uint32_t* word, uint32_t seen, uint32_t timeoutMs) {
  if (word == nullptr) return StatusNullArgument;
  // The word is only read; the kernel compares it with `seen` atomically.
  std::atomic_ref<uint32_t> value(*const_cast<uint32_t*>(word));
  const timespec deadline = telvaro::MonotonicDeadline(timeoutMs);
  while (value.load() == seen) {
    // Shared futex (no FUTEX_PRIVATE_FLAG): writer and readers are other
    // processes. The bitset form takes an absolute deadline.
    if (syscall(SYS_futex, word, FUTEX_WAIT_BITSET, seen, &deadline, nullptr,
                FUTEX_BITSET_MATCH_ANY) == 0 ||
        errno == EAGAIN || errno == EINTR) {
      continue;
    }
    if (value.load() != seen) break;
    return errno == ETIMEDOUT ? StatusOsMutexWaitTimeout : StatusOsMutexWaitFailed;
  }
  return StatusOk;
}

extern "C" XnStatus xnOSWakeWordWaiters(const uint32_t* word) {
  if (word == nullptr) return StatusNullArgument;
  syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
  return StatusOk;
}
