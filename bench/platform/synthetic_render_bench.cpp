// Rendering one frame of the simulated sensor's scene, over the 900 frames of a 30 s walk
// at 30 fps, and over the frames of scripts (again and again to 900); besides the mean,
// reports the median and 90th percentile frame time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/devices/synthetic_config.h"
#include "platform/devices/synthetic_scene.h"

namespace telvaro {
namespace {

constexpr int kFrames = 900;

void RenderFrames(benchmark::State& state, const SyntheticScene& scene, bool withTruth) {
  std::vector<uint16_t> depth(static_cast<size_t>(scene.Width()) * scene.Height());
  std::vector<uint16_t> truth(depth.size());
  uint16_t* labels = withTruth ? truth.data() : nullptr;
  std::vector<double> milliseconds;
  milliseconds.reserve(kFrames);
  const uint64_t frames = scene.FrameCount() != 0 ? scene.FrameCount() : UINT64_MAX;
  uint64_t frame = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    scene.Render(frame++ % frames, depth.data(), labels);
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

// Arguments: users, width, height, whether the ground truth is rendered too.
void BM_SyntheticRender(benchmark::State& state) {
  SyntheticConfig config;
  config.users = static_cast<uint32_t>(state.range(0));
  config.width = static_cast<uint32_t>(state.range(1));
  config.height = static_cast<uint32_t>(state.range(2));
  RenderFrames(state, SyntheticScene(config), state.range(3) != 0);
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

constexpr const char* kScripts[] = {"door", "sit", "side-by-side", "near-far", "crowd", "wave"};

// Arguments: the script (in kScripts), width, height, the model (0 the script's, 1 time of
// flight, 2 structured light); with the ground truth.
void BM_SyntheticScript(benchmark::State& state) {
  const char* const models[] = {"", ",model=tof", ",model=sl"};
  const std::string connection = std::string("synthetic:scene=") + kScripts[state.range(0)] +
                                 ",size=" + std::to_string(state.range(1)) + "x" +
                                 std::to_string(state.range(2)) + models[state.range(3)];
  state.SetLabel(connection);
  SyntheticConfig config;
  if (ParseSyntheticConnection(connection, &config, nullptr) != SyntheticParseResult::Parsed) {
    state.SkipWithError("bad connection string");
    return;
  }
  RenderFrames(state, SyntheticScene(config), true);
}
BENCHMARK(BM_SyntheticScript)
    ->ArgNames({"script", "width", "height", "model"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {640}, {480}, {0}})
    ->Args({4, 640, 480, 1})
    ->Args({4, 640, 480, 2})
    ->Args({4, 320, 240, 0})
    ->Iterations(kFrames)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace telvaro
