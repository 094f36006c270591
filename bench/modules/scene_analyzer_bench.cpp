// Speed of the scene analysis on the simulated sensor's 640x480 and 320x240
// frames, and proof that it allocates nothing per frame once it has seen the
// first ones.
#include <benchmark/benchmark.h>

#include <vector>

#include "modules/dravenholt/scene_analyzer.h"
#include "platform/devices/synthetic_scene.h"
#include "tests/allocation_counter/allocation_counter.h"
#include "tests/unit/modules/scene_intrinsics.h"

namespace {

// Frames of a scene, rendered before timing starts.
class RecordedScene {
 public:
  RecordedScene(uint32_t users, uint32_t width, uint64_t seed, uint32_t frames) {
    telvaro::SyntheticConfig config;
    config.users = users;
    config.width = width;
    config.height = width * 3 / 4;
    config.seed = seed;
    const telvaro::SyntheticScene scene(config);
    width_ = scene.Width();
    height_ = scene.Height();
    intrinsics_ = dravenholt::testing::IntrinsicsOf(scene);
    const size_t pixels = size_t{width_} * height_;
    frames_.assign(frames, std::vector<uint16_t>(pixels));
    for (uint32_t i = 0; i < frames; ++i) scene.Render(kFirstFrame + i, frames_[i].data(), nullptr);
  }
  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  const XnDepthIntrinsics& Intrinsics() const { return intrinsics_; }
  size_t Count() const { return frames_.size(); }
  const uint16_t* Frame(size_t i) const { return frames_[i % frames_.size()].data(); }

 private:
  // Far enough into the scene that people have walked in.
  static constexpr uint64_t kFirstFrame = 900;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  XnDepthIntrinsics intrinsics_{};
  std::vector<std::vector<uint16_t>> frames_;
};

void BM_AnalyzeFrame(benchmark::State& state) {
  const RecordedScene scene(static_cast<uint32_t>(state.range(0)),
                            static_cast<uint32_t>(state.range(1)), 1, 120);
  const XnDepthIntrinsics& intrinsics = scene.Intrinsics();
  dravenholt::SceneAnalyzer analyzer;
  // The model learns on the recording once before timing.
  for (size_t i = 0; i < scene.Count(); ++i) {
    analyzer.Analyze(scene.Width(), scene.Height(), scene.Frame(i), intrinsics);
  }
  const uint64_t allocationsBefore = corvessa::test::AllocationCount();
  size_t frame = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        analyzer.Analyze(scene.Width(), scene.Height(), scene.Frame(frame++), intrinsics));
  }
  state.counters["allocations_per_frame"] = benchmark::Counter(
      static_cast<double>(corvessa::test::AllocationCount() - allocationsBefore) /
      static_cast<double>(frame));
  state.SetItemsProcessed(static_cast<int64_t>(frame));
}
BENCHMARK(BM_AnalyzeFrame)
    ->ArgNames({"users", "width"})
    ->Args({1, 640})
    ->Args({3, 640})
    ->Args({6, 640})
    ->Args({6, 320})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
