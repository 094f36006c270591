// Cost of one pass of the serving loop against the fake framework, per
// mode: serving (fetch the scene frame, lock, publish 640 x 480 labels with
// 4 people, read the flag, unlock) and standby (lock, compare, unlock).
// Each timed run of RunServer makes kPasses passes, so its start and end
// are amortised over them.
#include <benchmark/benchmark.h>

#include <vector>

#include "server/run_server.h"
#include "shared/people_label_map.h"
#include "shared/scene_points_block.h"
#include "tests/fake/fake_framework.h"

namespace {

constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;
constexpr int kPasses = 256;

void BM_ServingLoop(benchmark::State& state) {
  const bool standby = state.range(0) != 0;
  const double shares[] = {0.05, 0.1, 0.15, 0.2};
  const std::vector<uint16_t> labels = PeopleLabelMap(kWidth, kHeight, shares, 7);
  fake::FakeFramework& fake = fake::Fake();
  ServerSettings settings;
  settings.noClientsExit = UINT32_MAX;
  settings.noClientsTakeOver = UINT32_MAX;
  for (auto _ : state) {
    state.PauseTiming();
    fake.Reset();
    fake.SetRecording(false);
    uint64_t timestamp = 1'000'000;
    for (int pass = 0; pass < kPasses; ++pass, timestamp += 33'333) {
      fake.QueueFrame({StatusOk, timestamp, kWidth, kHeight, labels});
    }
    fake.QueueFrame({StatusDeviceFailure, timestamp, 0, 0, {}});
    if (standby) {
      // A client has the block from the first pass on.
      fake.AfterCall("xnOSCreateSharedMemory", 1, [&fake] {
        static_cast<ScenePointsBlock*>(fake.SharedMemory("bench-SM"))->flags = kClientUpdatedFlag;
      });
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(RunServer("bench", settings));
  }
  // Passes per second; one pass takes the inverse.
  state.SetItemsProcessed(state.iterations() * kPasses);
}
BENCHMARK(BM_ServingLoop)->ArgName("standby")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
