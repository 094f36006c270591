// The named mutex: a process-shared, recursive, robust pthread mutex in its
// own named object, next to a release counter that serves as a shared futex
// (quiet unlocks leave it alone).
// Each handle records which thread holds the mutex through it, and how
// deeply, so unlocks by other threads are refused before they reach the
// mutex and closing a handle can release its thread's holds (a mutex left
// locked in an unmapped object would stay locked for ever).
#include "platform/ipc/named_mutex.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "platform/ipc/monotonic_deadline.h"
#include "platform/ipc/named_object.h"

#if defined(__SANITIZE_THREAD__)
#define TELVARO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TELVARO_THREAD_SANITIZER 1
#endif
#endif
#ifdef TELVARO_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace {

constexpr char kLogMask[] = "Telvaro";

// The data of a mutex object.
struct MutexState {
  pthread_mutex_t mutex;
  uint32_t releaseCount;  // +1 on each counted release that frees the mutex; futex word
  uint32_t ownerDeaths;   // recoveries after a holder died
  // Release waiters that may sleep on releaseCount; a release makes the wake
  // call only when there are any (a waiter killed while asleep leaves one
  // too many, which costs a needless wake, nothing else).
  uint32_t releaseWaiters;
};

// The kernel thread id of the calling thread. gettid(2) is a real system
// call, so each thread keeps its id; a fork child forgets the forking
// thread's.
thread_local pid_t cachedThreadId = 0;

void ForgetThreadIdInForkChild() { cachedThreadId = 0; }

pid_t ThisThreadId() {
  [[maybe_unused]] static const int registered =
      pthread_atfork(nullptr, nullptr, &ForgetThreadIdInForkChild);
  if (cachedThreadId == 0) cachedThreadId = gettid();
  return cachedThreadId;
}

// pthread_mutex_clocklock with a CLOCK_MONOTONIC deadline. ThreadSanitizer
// does not intercept that call, so it is told of the lock here: it would
// otherwise see the intercepted unlocks without their locks, and none of the
// order the mutex makes.
int ClockLock(pthread_mutex_t* mutex, const timespec& deadline) {
#ifdef TELVARO_THREAD_SANITIZER
  __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
  const int error = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
  const bool locked = error == 0 || error == EOWNERDEAD;
  __tsan_mutex_post_lock(mutex, __tsan_mutex_try_lock | (locked ? 0 : __tsan_mutex_try_lock_failed),
                         0);
  return error;
#else
  return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
#endif
}

enum class MutexCall { kInit, kLock, kConsistent, kUnlock, kFutexWait };

// The one place where a pthread or futex error becomes a status. Failures
// that mean more than "not now" or "not yours" are logged.
XnStatus MutexFailure(MutexCall call, int error, const char* name) {
  XnStatus status = StatusOsMutexLockFailed;
  const char* callName = "pthread_mutex_clocklock";
  switch (call) {
    case MutexCall::kInit:
      status = StatusOsMutexCreateFailed;
      callName = "pthread_mutex_init";
      break;
    case MutexCall::kLock:
      if (error == ETIMEDOUT) return StatusOsMutexLockTimeout;
      break;
    case MutexCall::kConsistent:
      callName = "pthread_mutex_consistent";
      break;
    case MutexCall::kUnlock:
      if (error == EPERM) return StatusOsMutexNotOwner;
      status = StatusOsMutexUnlockFailed;
      callName = "pthread_mutex_unlock";
      break;
    case MutexCall::kFutexWait:
      if (error == ETIMEDOUT) return StatusOsMutexWaitTimeout;
      status = StatusOsMutexWaitFailed;
      callName = "futex(FUTEX_WAIT_BITSET)";
      break;
  }
  xnLogWrite(kLogMask, kLogSeverityError, __FILE__, __LINE__, "%s on named mutex \"%s\" failed: %s",
             callName, name, strerrordesc_np(error));
  return status;
}

class MutexAttributes {
 public:
  MutexAttributes() : error_(pthread_mutexattr_init(&attributes_)) {}
  MutexAttributes(const MutexAttributes&) = delete;
  MutexAttributes& operator=(const MutexAttributes&) = delete;
  ~MutexAttributes() {
    if (error_ == 0) pthread_mutexattr_destroy(&attributes_);
  }
  // 0, or the first error of initialising and setting the attributes.
  int SetSharedRecursiveRobust() {
    if (error_ != 0) return error_;
    int error = pthread_mutexattr_setpshared(&attributes_, PTHREAD_PROCESS_SHARED);
    if (error == 0) error = pthread_mutexattr_settype(&attributes_, PTHREAD_MUTEX_RECURSIVE);
    if (error == 0) error = pthread_mutexattr_setrobust(&attributes_, PTHREAD_MUTEX_ROBUST);
    return error;
  }
  const pthread_mutexattr_t* Get() const { return &attributes_; }

 private:
  pthread_mutexattr_t attributes_;
  int error_;
};

XnStatus InitialiseMutex(void* data) {
  auto* state = static_cast<MutexState*>(data);
  MutexAttributes attributes;
  int error = attributes.SetSharedRecursiveRobust();
  if (error == 0) error = pthread_mutex_init(&state->mutex, attributes.Get());
  return error == 0 ? StatusOk : MutexFailure(MutexCall::kInit, error, "(new)");
}

}  // namespace

struct XnMutex {
  telvaro::NamedObject object;
  std::string name;
  std::atomic<pid_t> holder{0};    // thread holding the mutex through this handle, or 0
  std::atomic<uint32_t> depth{0};  // its number of locks through this handle

  MutexState& State() const { return *static_cast<MutexState*>(object.Data()); }
};

namespace telvaro {

uint32_t MutexOwnerDeathCount(XnMutexHandle mutex) {
  if (mutex == nullptr) return 0;
  return std::atomic_ref<uint32_t>(mutex->State().ownerDeaths).load(std::memory_order_relaxed);
}

}  // namespace telvaro

// StatusNullArgument; the statuses of telvaro::NamedObject::Open (a name
// over 259 bytes: StatusOsSharedMemoryNameTooLong); StatusOsMutexCreateFailed
// when the pthread mutex of a new object cannot be made;
// StatusOsMutexOtherNamespace when the mutex was made in another PID
// namespace (thread ids, which identify its holder, would clash);
// StatusOutOfMemory. *mutex is null after any failure.
extern "C" XnStatus xnOSCreateNamedMutex(XnMutexHandle* mutex, const char* name) {
  if (mutex == nullptr || name == nullptr) return StatusNullArgument;
  *mutex = nullptr;
  std::unique_ptr<XnMutex> handle(new (std::nothrow) XnMutex);
  if (handle == nullptr) return StatusOutOfMemory;
  const telvaro::NamedObjectLayout layout = {telvaro::ObjectKind::kMutex, sizeof(MutexState), true,
                                             &InitialiseMutex};
  if (const XnStatus status = handle->object.Open(name, layout); status != StatusOk) return status;
  uint64_t pidNamespace = 0;
  if (const XnStatus status = telvaro::CurrentPidNamespace(&pidNamespace); status != StatusOk) {
    return status;
  }
  if (handle->object.Header().pidNamespace != pidNamespace) {
    xnLogWrite(kLogMask, kLogSeverityError, __FILE__, __LINE__,
               "Named mutex \"%s\" belongs to PID namespace %llu, this process is in %llu", name,
               static_cast<unsigned long long>(handle->object.Header().pidNamespace),
               static_cast<unsigned long long>(pidNamespace));
    return StatusOsMutexOtherNamespace;
  }
  handle->name = name;
  *mutex = handle.release();
  return StatusOk;
}

// Waits up to timeoutMs (CLOCK_MONOTONIC; 0 only tries) for the mutex; the
// holding thread gets it again at once. StatusInvalidHandle,
// StatusOsMutexLockTimeout, StatusOsMutexLockFailed (also when the lock would
// nest deeper than the mutex counts). A holder that died leaves the mutex to
// the next locker: StatusOk, with a warning in the log.
extern "C" XnStatus xnOSLockMutex(XnMutexHandle mutex, uint32_t timeoutMs) {
  if (mutex == nullptr) return StatusInvalidHandle;
  MutexState& state = mutex->State();
  // Only a mutex held by another thread needs the clock.
  int error = pthread_mutex_trylock(&state.mutex);
  if (error == EBUSY) {
    const timespec deadline = telvaro::MonotonicDeadline(timeoutMs);
    error = ClockLock(&state.mutex, deadline);
  }
  const pid_t self = ThisThreadId();
  if (error == EOWNERDEAD) {
    // At once: an unlock before this would make the mutex unusable for all.
    error = pthread_mutex_consistent(&state.mutex);
    mutex->depth.store(1, std::memory_order_relaxed);
    mutex->holder.store(self, std::memory_order_relaxed);
    if (error != 0) return MutexFailure(MutexCall::kConsistent, error, mutex->name.c_str());
    const uint32_t deaths =
        std::atomic_ref<uint32_t>(state.ownerDeaths).fetch_add(1, std::memory_order_relaxed) + 1;
    xnLogWrite(kLogMask, kLogSeverityWarning, __FILE__, __LINE__,
               "Named mutex \"%s\": its holder died; the lock is recovered (recovery %u)",
               mutex->name.c_str(), deaths);
    return StatusOk;
  }
  if (error != 0) return MutexFailure(MutexCall::kLock, error, mutex->name.c_str());
  if (mutex->holder.load(std::memory_order_relaxed) == self) {
    mutex->depth.fetch_add(1, std::memory_order_relaxed);
  } else {
    mutex->depth.store(1, std::memory_order_relaxed);
    mutex->holder.store(self, std::memory_order_relaxed);
  }
  return StatusOk;
}

namespace {

// Whether the release that frees the mutex tells the release waiters.
enum class ReleaseSignal { kCounted, kQuiet };

// xnOSUnLockMutex and xnOSUnLockMutexQuietly, which differ only in `signal`.
XnStatus ReleaseHold(XnMutexHandle mutex, ReleaseSignal signal) {
  if (mutex == nullptr) return StatusInvalidHandle;
  const pid_t self = ThisThreadId();
  const uint32_t depth = mutex->depth.load(std::memory_order_relaxed);
  if (mutex->holder.load(std::memory_order_relaxed) != self || depth == 0) {
    return StatusOsMutexNotOwner;
  }
  // The record changes before the unlock: afterwards another thread of this
  // process may take the mutex through this handle and write it.
  mutex->depth.store(depth - 1, std::memory_order_relaxed);
  if (depth == 1) mutex->holder.store(0, std::memory_order_relaxed);
  MutexState& state = mutex->State();
  if (const int error = pthread_mutex_unlock(&state.mutex); error != 0) {
    // The record was stale (a dead thread's id reused): this thread holds nothing.
    mutex->depth.store(0, std::memory_order_relaxed);
    mutex->holder.store(0, std::memory_order_relaxed);
    return MutexFailure(MutexCall::kUnlock, error, mutex->name.c_str());
  }
  if (depth == 1 && signal == ReleaseSignal::kCounted) {
    // Sequentially consistent with the waiter's registration and check: either
    // the waiter sees the new count or this release sees the waiter.
    std::atomic_ref<uint32_t>(state.releaseCount).fetch_add(1);
    if (std::atomic_ref<uint32_t>(state.releaseWaiters).load() != 0) {
      syscall(SYS_futex, &state.releaseCount, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    }
  }
  return StatusOk;
}

}  // namespace

// Releases one lock taken through this handle by the calling thread; the
// last one frees the mutex, counts a release and wakes every release waiter.
// StatusInvalidHandle; StatusOsMutexNotOwner when the thread holds no lock
// through this handle (nothing changes); StatusOsMutexUnlockFailed.
extern "C" XnStatus xnOSUnLockMutex(XnMutexHandle mutex) {
  return ReleaseHold(mutex, ReleaseSignal::kCounted);
}

// As xnOSUnLockMutex, but the last lock frees the mutex without counting a
// release or waking anyone.
extern "C" XnStatus xnOSUnLockMutexQuietly(XnMutexHandle mutex) {
  return ReleaseHold(mutex, ReleaseSignal::kQuiet);
}

// Releases the calling thread's locks through this handle, closes it and
// nulls *mutex. StatusNullArgument, StatusInvalidHandle (null *mutex); else
// the first failure of the releases and of telvaro::NamedObject::Close; the
// handle is closed in every case but the first two.
extern "C" XnStatus xnOSCloseMutex(XnMutexHandle* mutex) {
  if (mutex == nullptr) return StatusNullArgument;
  if (*mutex == nullptr) return StatusInvalidHandle;
  std::unique_ptr<XnMutex> handle(std::exchange(*mutex, nullptr));
  XnStatus status = StatusOk;
  const pid_t self = ThisThreadId();
  while (status == StatusOk && handle->holder.load(std::memory_order_relaxed) == self &&
         handle->depth.load(std::memory_order_relaxed) > 0) {
    status = xnOSUnLockMutex(handle.get());
  }
  const XnStatus closeStatus = handle->object.Close();
  return status != StatusOk ? status : closeStatus;
}

// The number of counted releases so far (quiet unlocks are not among them).
// StatusInvalidHandle, StatusNullArgument.
extern "C" XnStatus xnOSGetMutexReleaseCount(XnMutexHandle mutex, uint32_t* count) {
  if (mutex == nullptr) return StatusInvalidHandle;
  if (count == nullptr) return StatusNullArgument;
  *count = std::atomic_ref<uint32_t>(mutex->State().releaseCount).load(std::memory_order_acquire);
  return StatusOk;
}

// Sleeps on the release counter until it differs from `seen` (StatusOk, at
// once when it already does) or timeoutMs pass on CLOCK_MONOTONIC
// (StatusOsMutexWaitTimeout); quiet unlocks do not end it.
// StatusInvalidHandle, StatusOsMutexWaitFailed.
extern "C" XnStatus xnOSWaitMutexRelease(XnMutexHandle mutex, uint32_t seen, uint32_t timeoutMs) {
  if (mutex == nullptr) return StatusInvalidHandle;
  MutexState& state = mutex->State();
  std::atomic_ref<uint32_t> count(state.releaseCount);
  if (count.load() != seen) return StatusOk;
  std::atomic_ref<uint32_t> waiters(state.releaseWaiters);
  waiters.fetch_add(1);
  const timespec deadline = telvaro::MonotonicDeadline(timeoutMs);
  XnStatus status = StatusOk;
  while (count.load() == seen) {
    // Shared futex (no FUTEX_PRIVATE_FLAG): waker and waiter may be processes
    // with different mappings. The bitset form takes an absolute deadline.
    if (syscall(SYS_futex, &state.releaseCount, FUTEX_WAIT_BITSET, seen, &deadline, nullptr,
                FUTEX_BITSET_MATCH_ANY) == 0 ||
        errno == EAGAIN || errno == EINTR) {
      continue;
    }
    if (count.load() == seen)
      status = MutexFailure(MutexCall::kFutexWait, errno, mutex->name.c_str());
    break;
  }
  waiters.fetch_sub(1);
  return status;
}
