// A word of named shared memory as a futex between processes: the wait and
// wake of lock-free readers and their writers.
#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "framework/telvaro.h"
#include "platform/ipc/monotonic_deadline.h"

namespace {

XnStatus WaitWordChangeUntil(const uint32_t* word, uint32_t seen, const timespec& deadline) {
  if (word == nullptr) return StatusNullArgument;
  // The word is only read; the kernel compares it with `seen` atomically.
  std::atomic_ref<uint32_t> value(*const_cast<uint32_t*>(word));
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

}  // namespace

extern "C" XnStatus xnOSWaitWordChange(const uint32_t* word, uint32_t seen, uint32_t timeoutMs) {
  return WaitWordChangeUntil(word, seen, telvaro::MonotonicDeadline(timeoutMs));
}

extern "C" XnStatus xnOSWaitWordChangeUntil(const uint32_t* word, uint32_t seen,
                                            uint64_t deadlineUs) {
  const timespec deadline{static_cast<time_t>(deadlineUs / 1'000'000u),
                          static_cast<long>(deadlineUs % 1'000'000u) * 1000L};
  // The thread's timer slack (50 µs by default) would let the kernel end
  // the wait that much late; such deadlines are meant to the microsecond.
  const int slackNs = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  if (slackNs > 1) prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
  const XnStatus status = WaitWordChangeUntil(word, seen, deadline);
  if (slackNs > 1) prctl(PR_SET_TIMERSLACK, slackNs, 0, 0, 0);
  return status;
}

extern "C" XnStatus xnOSWakeWordWaiters(const uint32_t* word) {
  if (word == nullptr) return StatusNullArgument;
  syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
  return StatusOk;
}
