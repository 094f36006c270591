// Waiting for depth frames: how soon after a frame's time xnWaitOneUpdateAll returns (p50,
// p99, max over the waits of a run), and how many allocations a wait makes once the first
// frame is there (every allocation of the process is counted).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/telvaro.h"
#include "platform/devices/synthetic_clock.h"
#include "platform/devices/synthetic_config.h"

namespace {

std::atomic<uint64_t> allocations{0};

uint64_t MonotonicNowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

// Every allocation of the process, operator new's included, goes through these; a sanitizer
// build keeps the sanitizer's allocator and counts nothing.
#if !defined(__SANITIZE_ADDRESS__)
#define CORE_WAIT_BENCH_COUNTS_ALLOCATIONS 1
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* memory, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

void* malloc(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* memory, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(memory, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** memory, size_t alignment, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  *memory = __libc_memalign(alignment, size);
  return *memory != nullptr ? 0 : ENOMEM;
}
}
#endif

namespace {

// One simulated sensor's depth generator, generating.
class DepthSensor {
 public:
  explicit DepthSensor(const std::string& connection) {
    XnNodeQuery* query = nullptr;
    xnInit(&context_);
    xnNodeQueryAllocate(&query);
    xnNodeQuerySetCreationInfo(query, connection.c_str());
    xnCreateAnyProductionTree(context_, kNodeTypeDevice, query, &device_, nullptr);
    xnNodeQueryFree(query);
    status_ = xnCreateDepthGenerator(context_, &depth_, nullptr, nullptr);
    if (status_ == StatusOk) status_ = xnStartGeneratingAll(context_);
  }
  ~DepthSensor() {
    xnProductionNodeRelease(depth_);
    xnProductionNodeRelease(device_);
    xnContextRelease(context_);
  }
  XnStatus Status() const { return status_; }
  XnContextHandle Context() const { return context_; }
  XnNodeHandle Depth() const { return depth_; }

 private:
  XnContextHandle context_ = nullptr;
  XnNodeHandle device_ = nullptr;
  XnNodeHandle depth_ = nullptr;
  XnStatus status_ = StatusOk;
};

// The delay from the instant the delivered frame became available to the return of the wait.
uint64_t WakeUpDelayNs(const telvaro::SyntheticClock& clock, uint64_t timestamp, uint64_t nowNs) {
  uint64_t frame = clock.FrameAt(nowNs);
  while (frame > 0 && clock.TimestampOf(frame) > timestamp) --frame;
  return nowNs - clock.MonotonicNsOf(frame);
}

double Percentile(std::vector<uint64_t> values, double fraction) {
  std::sort(values.begin(), values.end());
  const size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1));
  return static_cast<double>(values[index]) / 1000.0;
}

void BM_WaitWakeUp(benchmark::State& state, const std::string& connection) {
  telvaro::SyntheticConfig config;
  std::string error;
  if (telvaro::ParseSyntheticConnection(connection, &config, &error) !=
      telvaro::SyntheticParseResult::Parsed) {
    state.SkipWithError(error.c_str());
    return;
  }
  const telvaro::SyntheticClock clock(config.fps, config.speed);
  const uint64_t allocationsAtOpen = allocations.load();
  DepthSensor sensor(connection);
#if defined(CORE_WAIT_BENCH_COUNTS_ALLOCATIONS)
  if (allocations.load() == allocationsAtOpen) {
    state.SkipWithError("the allocation counter saw no allocation while the sensor opened");
    return;
  }
#endif
  if (sensor.Status() != StatusOk ||
      xnWaitOneUpdateAll(sensor.Context(), sensor.Depth()) != StatusOk) {
    state.SkipWithError("the sensor did not open");
    return;
  }
  std::vector<uint64_t> delays;
  delays.reserve(static_cast<size_t>(state.max_iterations));
  uint64_t failed = 0;
  const uint64_t allocationsBefore = allocations.load();
  for (auto _ : state) {
    const XnStatus status = xnWaitOneUpdateAll(sensor.Context(), sensor.Depth());
    const uint64_t now = MonotonicNowNs();
    if (status != StatusOk) ++failed;
    delays.push_back(WakeUpDelayNs(clock, xnGetTimestamp(sensor.Depth()), now));
  }
  const uint64_t waitAllocations = allocations.load() - allocationsBefore;
  state.counters["p50_us"] = Percentile(delays, 0.50);
  state.counters["p99_us"] = Percentile(delays, 0.99);
  state.counters["max_us"] = Percentile(delays, 1.0);
#if defined(CORE_WAIT_BENCH_COUNTS_ALLOCATIONS)
  state.counters["allocs_per_wait"] =
      static_cast<double>(waitAllocations) / static_cast<double>(delays.size());
#else
  static_cast<void>(waitAllocations);
#endif
  state.counters["failed_waits"] = static_cast<double>(failed);
}

// A wait renders its frame before it sleeps, so it returns on time while rendering a frame
// takes less than the frame period: 640x480 at ten times 30 frames a second (3.3 ms), at 120
// frames a second (8.3 ms), and at 30 in real time (33 ms; 33 s a run).
BENCHMARK_CAPTURE(BM_WaitWakeUp, speed10_640x480, std::string("synthetic:speed=10"))
    ->Iterations(1000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WaitWakeUp, fps120_640x480, std::string("synthetic:fps=120"))
    ->Iterations(1000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WaitWakeUp, fps30_640x480, std::string("synthetic"))
    ->Iterations(1000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
