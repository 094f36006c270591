// Two processes that open the same simulated sensor see the same frames: equal timestamps
// and equal depth for the same frame.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/integration/platform/platform_test_support.h"

namespace {

// Twice real time: 30 frames are 0.5 s, far more than the two processes start apart.
constexpr char kConnection[] = "synthetic:size=64x48,speed=2,seed=7";
constexpr int kFrames = 30;

struct FrameRecord {
  uint32_t frameId;
  uint64_t timestamp;
  uint64_t depthHash;
};

uint64_t Hash(const std::vector<uint16_t>& values) {
  uint64_t hash = 1469598103934665603ull;
  for (const uint16_t value : values) hash = (hash ^ value) * 1099511628211ull;
  return hash;
}

// Opens the sensor and records kFrames frames; empty when the sensor did not open.
std::vector<FrameRecord> RecordFrames() {
  std::vector<FrameRecord> frames;
  telvaro_test::Sensor sensor;
  if (sensor.Open(kConnection, "Testvendor", nullptr) != StatusOk) return frames;
  xnStartGeneratingAll(sensor.context);
  for (int i = 0; i < kFrames; ++i) {
    if (xnWaitOneUpdateAll(sensor.context, sensor.depth) != StatusOk) continue;
    XnSceneMetaData record{};
    xnGetSceneMetaData(sensor.scene, &record);
    frames.push_back({record.map.output.frameId, xnGetTimestamp(sensor.depth),
                      Hash(telvaro_test::CurrentLabels(sensor.scene))});
  }
  return frames;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

TEST(TwoProcessTest, SameConnectionStringGivesTheSameFrames) {
  telvaro_test::UseModuleFolders({telvaro_test::TestModuleFolder()});
  int results[2];
  int start[2];
  ASSERT_EQ(pipe(results), 0);
  ASSERT_EQ(pipe(start), 0);
  // Forked before either process has a context, so each has its own framework state.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(results[0]);
    close(start[1]);
    char go = 0;
    if (read(start[0], &go, 1) != 1) _exit(2);
    const std::vector<FrameRecord> frames = RecordFrames();
    const bool written = WriteAll(results[1], frames.data(), frames.size() * sizeof(FrameRecord));
    _exit(written && !frames.empty() ? 0 : 1);
  }
  close(results[1]);
  close(start[0]);
  ASSERT_EQ(write(start[1], "g", 1), 1);
  close(start[1]);
  const std::vector<FrameRecord> mine = RecordFrames();

  std::vector<FrameRecord> theirs;
  FrameRecord record{};
  while (read(results[0], &record, sizeof(record)) == static_cast<ssize_t>(sizeof(record))) {
    theirs.push_back(record);
  }
  close(results[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  ASSERT_FALSE(mine.empty());

  std::map<uint32_t, FrameRecord> byId;
  for (const FrameRecord& frame : theirs) byId[frame.frameId] = frame;
  int common = 0;
  for (const FrameRecord& frame : mine) {
    const auto it = byId.find(frame.frameId);
    if (it == byId.end()) continue;
    ++common;
    EXPECT_EQ(frame.timestamp, it->second.timestamp) << "frame " << frame.frameId;
    EXPECT_EQ(frame.depthHash, it->second.depthHash) << "frame " << frame.frameId;
  }
  // Both recorded the same half second of frames, so most of them are the same frames.
  EXPECT_GE(common, kFrames / 3);
}

}  // namespace
