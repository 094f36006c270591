// Recordings: compressing a 640x480 frame as the recorder does (and the share of one core
// that takes at 30 fps), decoding one as the replay does, the compression ratio on simulated
// scenes, and the memory of a long replay.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "framework/telvaro.h"
#include "recording/recording_reader.h"
#include "platform/devices/synthetic_config.h"
#include "platform/devices/synthetic_scene.h"
#include "recording/recording_writer.h"

namespace {

constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;
constexpr uint64_t kSceneFrames = 90;  // 3 s of a scene at 30 fps
constexpr double kFps = 30;

std::string TempPath(const char* tag) {
  return "/tmp/corvessa-bench-" + std::to_string(getpid()) + "-" + tag + ".cvr";
}

// Records `frames` frames of the simulated scene into `path`; the writer's figures.
struct Recorded {
  uint64_t fileBytes;
  uint64_t rawBytes;
  double appendSeconds;  // CPU time of the appends alone
};

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

Recorded RecordScene(const std::string& path, uint32_t users, uint32_t width, uint32_t height,
                     uint64_t frames, bool truth) {
  telvaro::SyntheticConfig config;
  config.users = users;
  config.width = width;
  config.height = height;
  const telvaro::SyntheticScene scene(config);
  const telvaro::SyntheticCamera& camera = scene.Camera();
  const XnDepthIntrinsics intrinsics{width, height, camera.Focal(), camera.Focal(),
                                     camera.CentreU(), camera.CentreV()};
  corvessa_recording::RecordingWriter writer;
  std::string error;
  std::remove(path.c_str());  // the writer makes a new file only
  if (!writer.Create(path, intrinsics, truth, "synthetic", &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return {};
  }
  std::vector<uint16_t> depth(size_t{width} * height);
  std::vector<uint16_t> labels(depth.size());
  double appendSeconds = 0;
  for (uint64_t k = 0; k < frames; ++k) {
    scene.Render(k, depth.data(), labels.data());
    const double start = CpuSeconds();
    writer.Append(static_cast<uint32_t>(k), k * 33'333, depth.data(), labels.data(), &error);
    appendSeconds += CpuSeconds() - start;
  }
  writer.Finish(&error);
  return {writer.FileBytes(), writer.RawBytes(), appendSeconds};
}

// Arguments: users, truth. Time per frame of compressing and writing; the share of a core
// that a 30 fps recorder spends on it, and the compression ratio.
void BM_RecordFrame(benchmark::State& state) {
  const std::string path = TempPath("record");
  Recorded recorded{};
  for (auto _ : state) {
    recorded = RecordScene(path, static_cast<uint32_t>(state.range(0)), kWidth, kHeight,
                           kSceneFrames, state.range(1) != 0);
    state.SetIterationTime(recorded.appendSeconds);
  }
  std::remove(path.c_str());
  const double perFrame = recorded.appendSeconds / kSceneFrames;
  state.counters["frame_ms"] = perFrame * 1e3;
  state.counters["core_share_at_30fps"] = perFrame * kFps;
  state.counters["ratio"] =
      static_cast<double>(recorded.rawBytes) / static_cast<double>(recorded.fileBytes);
}
BENCHMARK(BM_RecordFrame)
    ->ArgNames({"users", "truth"})
    ->Args({2, 1})
    ->Args({2, 0})
    ->Args({0, 0})
    ->Args({5, 1})
    ->Args({9, 1})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Arguments: users, truth. Decoding one frame as the replay does.
void BM_DecodeFrame(benchmark::State& state) {
  const std::string path = TempPath("decode");
  const bool truth = state.range(1) != 0;
  RecordScene(path, static_cast<uint32_t>(state.range(0)), kWidth, kHeight, kSceneFrames, truth);
  corvessa_recording::RecordingReader reader;
  std::string error;
  if (!reader.Open(path, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<uint16_t> depth(size_t{kWidth} * kHeight);
  std::vector<uint16_t> labels(depth.size());
  uint64_t frame = 0;
  for (auto _ : state) {
    corvessa_recording::RecordingFrameHeader header{};
    if (!reader.ReadFrame(frame++ % kSceneFrames, &header, depth.data(),
                          truth ? labels.data() : nullptr, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::ClobberMemory();
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeFrame)
    ->ArgNames({"users", "truth"})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({9, 0})
    ->Unit(benchmark::kMillisecond);

uint64_t ResidentKilobytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0;
  uint64_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) / 1024;
}

// Opens `connection`'s depth generator through the framework and starts it; false on failure.
bool OpenDepth(const std::string& connection, XnContextHandle* context, XnNodeHandle* depth) {
  XnNodeQuery* query = nullptr;
  XnNodeHandle device = nullptr;
  if (xnInit(context) != StatusOk || xnNodeQueryAllocate(&query) != StatusOk) return false;
  xnNodeQuerySetCreationInfo(query, connection.c_str());
  const bool opened =
      xnCreateAnyProductionTree(*context, kNodeTypeDevice, query, &device, nullptr) == StatusOk &&
      xnCreateDepthGenerator(*context, depth, nullptr, nullptr) == StatusOk &&
      xnStartGenerating(*depth) == StatusOk;
  xnNodeQueryFree(query);
  if (device != nullptr) xnProductionNodeRelease(device);
  return opened;
}

// A 10-minute recording (18000 frames; small ones, to keep the file small) replayed through
// the framework as every frame is read: the resident memory after the first minute and at
// the end.
void BM_TenMinuteReplayMemory(benchmark::State& state) {
  constexpr uint64_t kTenMinutes = 18'000;
  const std::string path = TempPath("ten-minutes");
  RecordScene(path, 2, 64, 48, kTenMinutes, true);
  setenv("TELVARO_MODULE_PATH", CORVESSA_MODULE_BUILD_DIR, 0);
  uint64_t afterMinute = 0;
  uint64_t atEnd = 0;
  uint64_t frames = 0;
  for (auto _ : state) {
    XnContextHandle context = nullptr;
    XnNodeHandle depth = nullptr;
    if (!OpenDepth("file:" + path + ",pace=free", &context, &depth)) {
      state.SkipWithError("the replay does not open");
      break;
    }
    while (xnWaitOneUpdateAll(context, depth) == StatusOk) {
      if (++frames == kTenMinutes / 10) afterMinute = ResidentKilobytes();
    }
    atEnd = ResidentKilobytes();
    xnProductionNodeRelease(depth);
    xnContextRelease(context);
  }
  std::remove(path.c_str());
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["rss_after_1min_kb"] = static_cast<double>(afterMinute);
  state.counters["rss_at_10min_kb"] = static_cast<double>(atEnd);
}
BENCHMARK(BM_TenMinuteReplayMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
