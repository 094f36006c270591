// Rendering one frame of the simulated sensor's scene, over the 900 frames of a 30 s walk
// at 30 fps; besides the mean, reports the median and 90th percentile frame time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/devices/synthetic_config.h"
#include "platform/devices/synthetic_scene.h"

namespace telvaro {
namespace {

constexpr int kFrames = 900;

// Arguments: users, width, height, whether the ground truth is rendered too.
void BM_SyntheticRender(benchmark::State& state) {
  SyntheticConfig config;
  config.users = static_cast<uint32_t>(state.range(0));
  config.width = static_cast<uint32_t>(state.range(1));
  config.height = static_cast<uint32_t>(state.range(2));
  const SyntheticScene scene(config);
  std::vector<uint16_t> depth(static_cast<size_t>(config.width) * config.height);
  std::vector<uint16_t> truth(depth.size());
  uint16_t* labels = state.range(3) != 0 ? truth.data() : nullptr;
  std::vector<double> milliseconds;
  milliseconds.reserve(kFrames);
  uint64_t frame = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    scene.Render(frame++, depth.data(), labels);
    benchmark::ClobberMemory();
    milliseconds.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
  state.counters["p90_ms"] = milliseconds[milliseconds.size() * 9 / 10];
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SyntheticRender)
    ->ArgNames({"users", "width", "height", "truth"})
    ->Args({2, 640, 480, 1})
    ->Args({2, 640, 480, 0})
    ->Args({0, 640, 480, 1})
    ->Args({4, 640, 480, 1})
    ->Args({9, 640, 480, 1})
    ->Args({2, 320, 240, 1})
    ->Iterations(kFrames)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace telvaro
