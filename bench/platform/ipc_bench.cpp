// Costs of the named mutex: uncontended and re-entrant lock + unlock, and the
// latency from a release in one process to the wake of a release waiter in
// another.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <benchmark/benchmark.h>

#include "framework/telvaro.h"

namespace {

constexpr uint32_t kLockTimeoutMs = 100;
constexpr uint32_t kWakeTimeoutMs = 10000;

std::string BenchmarkName(const char* what) {
  return "ipc-benchmark-" + std::to_string(::getpid()) + "-" + what;
}

void UncontendedLockUnlock(benchmark::State& state) {
  XnMutexHandle mutex = nullptr;
  if (xnOSCreateNamedMutex(&mutex, BenchmarkName("uncontended").c_str()) != StatusOk) {
    state.SkipWithError("xnOSCreateNamedMutex failed");
    return;
  }
  for (auto _ : state) {
    xnOSLockMutex(mutex, kLockTimeoutMs);
    xnOSUnLockMutex(mutex);
  }
  xnOSCloseMutex(&mutex);
}
BENCHMARK(UncontendedLockUnlock);

// An inner lock + unlock while the thread already holds the mutex.
void ReentrantLockUnlock(benchmark::State& state) {
  XnMutexHandle mutex = nullptr;
  if (xnOSCreateNamedMutex(&mutex, BenchmarkName("reentrant").c_str()) != StatusOk ||
      xnOSLockMutex(mutex, kLockTimeoutMs) != StatusOk) {
    state.SkipWithError("xnOSCreateNamedMutex or xnOSLockMutex failed");
    return;
  }
  for (auto _ : state) {
    xnOSLockMutex(mutex, kLockTimeoutMs);
    xnOSUnLockMutex(mutex);
  }
  xnOSUnLockMutex(mutex);
  xnOSCloseMutex(&mutex);
}
BENCHMARK(ReentrantLockUnlock);

// Takes and frees the mutex and returns the release count its own release
// made (read while holding it: nobody else can release meanwhile).
uint32_t LockAndRelease(XnMutexHandle mutex) {
  uint32_t count = 0;
  xnOSLockMutex(mutex, kWakeTimeoutMs);
  xnOSGetMutexReleaseCount(mutex, &count);
  xnOSUnLockMutex(mutex);
  return count + 1;
}

// Ping-pong between this process and a forked one: each releases the mutex,
// then sleeps on the release counter until the other has released it. One
// iteration is two release-to-wake hand-overs.
void CrossProcessReleaseToWake(benchmark::State& state) {
  const std::string name = BenchmarkName("wake");
  XnSharedMemoryHandle memory = nullptr;
  void* address = nullptr;
  XnMutexHandle mutex = nullptr;
  if (xnOSCreateSharedMemory((name + "-SM").c_str(), sizeof(uint32_t),
                             kOsAccessRead | kOsAccessWrite, &memory) != StatusOk ||
      xnOSSharedMemoryGetAddress(memory, &address) != StatusOk ||
      xnOSCreateNamedMutex(&mutex, (name + "-Mutex").c_str()) != StatusOk) {
    state.SkipWithError("creating the named objects failed");
    return;
  }
  std::atomic_ref<uint32_t> stop(*static_cast<uint32_t*>(address));
  uint32_t start = 0;
  xnOSGetMutexReleaseCount(mutex, &start);

  const pid_t partner = ::fork();
  if (partner == 0) {
    XnMutexHandle own = nullptr;
    if (xnOSCreateNamedMutex(&own, (name + "-Mutex").c_str()) != StatusOk) ::_exit(1);
    uint32_t seen = start;
    for (;;) {
      if (xnOSWaitMutexRelease(own, seen, kWakeTimeoutMs) != StatusOk) ::_exit(2);
      if (stop.load() != 0) break;
      seen = LockAndRelease(own);
    }
    xnOSCloseMutex(&own);
    ::_exit(0);
  }
  for (auto _ : state) {
    const uint32_t mine = LockAndRelease(mutex);
    if (xnOSWaitMutexRelease(mutex, mine, kWakeTimeoutMs) != StatusOk) {
      state.SkipWithError("the partner process did not answer");
      break;
    }
  }
  stop.store(1);
  LockAndRelease(mutex);
  int status = 0;
  ::waitpid(partner, &status, 0);
  state.counters["hand-overs"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 2, benchmark::Counter::kIsRate,
                         benchmark::Counter::kIs1000);
  xnOSCloseMutex(&mutex);
  xnOSCloseSharedMemory(memory);
}
BENCHMARK(CrossProcessReleaseToWake)->UseRealTime();

}  // namespace
