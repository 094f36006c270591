// Costs of the client library: uncontended snapshot and scene reads, and the
// latency and CPU use of clients that wait for frames a publisher process
// writes: on the block's mutex (WaitNewer) or on the side object's futex
// without the mutex (WaitScene).
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "client/corvessa.hpp"
#include "framework/telvaro.h"
#include "shared/scene_frame_writer.h"
#include "shared/scene_points_block.h"
#include "shared/scene_side_object.h"
#include "shared/shared_memory.h"

namespace {

std::string BenchConnection(const char* what) {
  return std::string("client-bench-") + what + "-" + std::to_string(getpid());
}

uint64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1'000'000'000u + uint64_t(now.tv_nsec);
}

double ThreadCpuSeconds() {
  timespec cpu{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
  return double(cpu.tv_sec) + double(cpu.tv_nsec) * 1e-9;
}

// An uncontended read of one kind: a snapshot under the mutex, or a scene
// without it.
template <typename Copy, corvessa::Status (corvessa::Block::*kRead)(Copy&) const>
void BM_Read(benchmark::State& state) {
  const std::string connection = BenchConnection("read");
  corvessa::Block block;
  if (block.Open(connection.c_str()) != corvessa::kOk) {
    state.SkipWithError("opening the block failed");
    return;
  }
  Copy copy{};
  for (auto _ : state) {
    benchmark::DoNotOptimize((block.*kRead)(copy));
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_Read<corvessa::Snapshot, &corvessa::Block::Read>)
    ->Name("BM_SnapshotRead")
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Read<corvessa::Scene, &corvessa::Block::ReadScene>)
    ->Name("BM_SceneRead")
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

// How the waiters wait: what the publisher writes follows.
enum class WaitKind { kBlockMutex, kSideFutex };

// Plays the server in a child process: every period, lock, write the frame
// with the publication instant (CLOCK_MONOTONIC µs, the built-in sensors'
// clock, so the side object's rate is the real one) as its timestamp, unlock
// (the release that wakes the waiters). Returns the child's pid.
// With kSideFutex it writes as the server does, the block and the side
// object in one critical section; otherwise the block alone.
pid_t StartPublisher(const std::string& connection, int frames, uint32_t periodUs, WaitKind kind) {
  const pid_t child = fork();
  if (child != 0) return child;
  SharedMemory server;
  SceneSideObject side;
  if (server.Init(connection.c_str()) != StatusOk || server.Create() != StatusOk ||
      side.Open(server.baseName) != StatusOk) {
    _exit(2);
  }
  SceneSideBlock* sideBlock = kind == WaitKind::kSideFutex ? side.side : nullptr;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the waiters settle
  for (int frame = 0; frame < frames; ++frame) {
    std::this_thread::sleep_for(std::chrono::microseconds(periodUs));
    if (xnOSLockMutex(server.mutexHandle, kBlockLockTimeoutMs) != StatusOk) continue;
    const ScenePoint points[2] = {{frame, frame, 0}, {1, 2, 0}};
    WriteFrame(*server.block, sideBlock, server.baseName,
               {MonotonicNs() / 1000u, points, nullptr, 2},
               {kSideWriterServer, kSideModeServing, 0, 0});
    xnOSUnLockMutex(server.mutexHandle);
  }
  _exit(0);
}

struct WaiterResult {
  std::vector<double> latenciesUs;
  double cpuSeconds = 0;
  double wallSeconds = 0;
};

// Waits for frames until the publisher falls silent for a second.
WaiterResult RunWaiter(const std::string& connection, WaitKind kind) {
  WaiterResult result;
  corvessa::Block block;
  if (block.Open(connection.c_str()) != corvessa::kOk) return result;
  corvessa::Scene scene{};
  corvessa::Snapshot& frame = scene.frame;
  block.Read(frame);
  const auto wait = [&] {
    return kind == WaitKind::kSideFutex ? block.WaitScene(frame.timestamp, 1000, scene)
                                        : block.WaitNewer(frame.timestamp, 1000, frame);
  };
  const double cpuBefore = ThreadCpuSeconds();
  const uint64_t wallBefore = MonotonicNs();
  // The timestamp cuts the instant to whole microseconds: a latency is
  // measured up to 1 µs long.
  while (wait() == corvessa::kOk) {
    result.latenciesUs.push_back(double(MonotonicNs() - frame.timestamp * 1000u) * 1e-3);
  }
  result.cpuSeconds = ThreadCpuSeconds() - cpuBefore;
  result.wallSeconds = double(MonotonicNs() - wallBefore) * 1e-9 - 1.0;  // less the final wait
  return result;
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

// Arguments: number of waiting clients, frame period in microseconds,
// frames, and 1 to wait on the side object (0: on the block's mutex).
void BM_PublicationToWake(benchmark::State& state) {
  const auto waiters = int(state.range(0));
  const auto periodUs = uint32_t(state.range(1));
  const auto frames = int(state.range(2));
  const WaitKind kind = state.range(3) != 0 ? WaitKind::kSideFutex : WaitKind::kBlockMutex;
  const std::string connection = BenchConnection("wake");
  corvessa::Block keepOpen;  // the block outlives the publisher's handle
  if (keepOpen.Open(connection.c_str()) != corvessa::kOk) {
    state.SkipWithError("opening the block failed");
    return;
  }
  std::vector<WaiterResult> results(static_cast<size_t>(waiters));
  for (auto _ : state) {
    const pid_t publisher = StartPublisher(connection, frames, periodUs, kind);
    std::vector<std::thread> threads;
    for (auto& result : results) {
      threads.emplace_back([&result, &connection, kind] { result = RunWaiter(connection, kind); });
    }
    for (auto& thread : threads) thread.join();
    int status = 0;
    waitpid(publisher, &status, 0);
  }
  std::vector<double> all;
  double cpuPercent = 0;
  double cpuUsPerFrame = 0;
  for (const auto& result : results) {
    all.insert(all.end(), result.latenciesUs.begin(), result.latenciesUs.end());
    cpuPercent = std::max(cpuPercent, 100.0 * result.cpuSeconds / result.wallSeconds);
    const double seen = std::max<double>(1, double(result.latenciesUs.size()));
    cpuUsPerFrame = std::max(cpuUsPerFrame, result.cpuSeconds * 1e6 / seen);
  }
  state.counters["frames_seen"] = double(all.size());
  state.counters["median_us"] = Percentile(all, 0.5);
  state.counters["p99_us"] = Percentile(all, 0.99);
  // Of the busiest waiter.
  state.counters["waiter_cpu_percent"] = cpuPercent;
  state.counters["waiter_cpu_us_per_frame"] = cpuUsPerFrame;
}
BENCHMARK(BM_PublicationToWake)
    ->ArgNames({"waiters", "period_us", "frames", "side"})
    ->Args({1, 33'333, 300, 0})  // one client at 30 fps
    ->Args({1, 33'333, 300, 1})
    ->Args({1, 5'000, 1'000, 0})  // many samples for the tail
    ->Args({4, 5'000, 1'000, 0})
    ->Args({16, 5'000, 1'000, 0})
    ->Args({1, 5'000, 1'000, 1})
    ->Args({4, 5'000, 1'000, 1})
    ->Args({16, 5'000, 1'000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
