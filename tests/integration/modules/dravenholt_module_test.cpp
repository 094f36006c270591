// The module as the platform loads it: a scene analyzer of the vendor
// "Dravenholt" on the simulated sensor, its properties, its frames, seeding
// from the sensor's shared block, and stopping and starting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "framework/scene_meta_data.h"
#include "framework/telvaro.h"
#include "platform/devices/synthetic_config.h"
#include "platform/devices/synthetic_scene.h"
#include "shared/scene_points_block.h"
#include "tests/helpers/framework_handles.h"
#include "tests/helpers/helper_process.h"
#include "tests/helpers/shm_cleanup.h"

namespace {

using corvessa::test::ScopedMutex;
using corvessa::test::ScopedSharedMemory;

constexpr char kMutexEnv[] = "DRAVENHOLT_TEST_MUTEX";

// Holds the block's mutex until the parent sends a line.
CORVESSA_TEST_HELPER(HoldBlockMutex) {
  ScopedMutex mutex;
  if (mutex.Open(corvessa::test::HelperEnv(kMutexEnv)) != StatusOk) return 1;
  if (mutex.Lock(5000) != StatusOk) return 2;
  corvessa::test::SignalReady();
  corvessa::test::ReceiveFromParent(std::chrono::seconds(30));
  mutex.Unlock();
  return 0;
}

// A never-reached fail-waits frame makes the connection string, and so the
// block's names, unique to this process without changing the scene.
std::string UniqueToken() { return std::to_string(1000000000000ULL + getpid()); }

// At free pace the sensor delivers every frame, from frame 0, however slowly
// the test runs: a check sees the frame after the one it prepared, never a
// later one, and the same frames on every run.
std::string ConnectionString() {
  return "synthetic:users=3,speed=2,pace=free,fail-waits=" + UniqueToken();
}

struct PersonBox {
  uint32_t area = 0;
  std::array<uint32_t, 10> labels{};  // pixels per label
  uint32_t minX = UINT32_MAX;
  uint32_t maxX = 0;
  uint32_t minY = UINT32_MAX;
  uint32_t maxY = 0;
};

// A context with the simulated sensor, its depth generator and the module's
// scene analyzer; the ground truth of each delivered frame on request.
class DravenholtModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_ = ConnectionString();
    std::string error;
    ASSERT_EQ(telvaro::ParseSyntheticConnection(connection_, &config_, &error),
              telvaro::SyntheticParseResult::Parsed)
        << error;
    simulated_.emplace(config_);
    ASSERT_EQ(xnInit(&context_), StatusOk);
    XnNodeQuery* device = nullptr;
    ASSERT_EQ(xnNodeQueryAllocate(&device), StatusOk);
    xnNodeQuerySetCreationInfo(device, connection_.c_str());
    const XnStatus created =
        xnCreateAnyProductionTree(context_, kNodeTypeDevice, device, &device_, nullptr);
    xnNodeQueryFree(device);
    ASSERT_EQ(created, StatusOk);
    ASSERT_EQ(xnCreateDepthGenerator(context_, &depth_, nullptr, nullptr), StatusOk);
    ASSERT_EQ(CreateScene("Dravenholt", &scene_), StatusOk);
  }

  void TearDown() override {
    for (XnNodeHandle node : {scene_, depth_, device_}) {
      if (node != nullptr) xnProductionNodeRelease(node);
    }
    if (context_ != nullptr) xnContextRelease(context_);
    EXPECT_TRUE(corvessa::test::ShmEntriesContaining(UniqueToken()).empty())
        << "the block's objects are gone once nobody has them open";
  }

  XnStatus CreateScene(const char* vendor, XnNodeHandle* node) {
    XnNodeQuery* query = nullptr;
    xnNodeQueryAllocate(&query);
    xnNodeQuerySetVendor(query, vendor);
    const XnStatus status = xnCreateSceneAnalyzer(context_, node, query, nullptr);
    xnNodeQueryFree(query);
    return status;
  }

  // The next frame, with its scene frame in frame_, its truth in truth_, and
  // who is where with which labels in people_.
  void NextFrame() {
    WaitFrame();
    Survey(frame_.FrameID(), frame_.Data());
  }

  // The next frame in frame_ alone, without the cost of a survey.
  void WaitFrame() {
    ASSERT_EQ(xnWaitOneUpdateAll(context_, depth_), StatusOk);
    ASSERT_EQ(xnGetSceneMetaData(scene_, frame_.GetUnderlying()), StatusOk);
  }

  // The truth of frame `frameId` in truth_, and who is where in it with which
  // of `labels` in people_.
  void Survey(uint32_t frameId, const uint16_t* labels) {
    truth_.resize(size_t{config_.width} * config_.height);
    depthCopy_.resize(truth_.size());
    simulated_->Render(frameId, depthCopy_.data(), truth_.data());
    people_ = {};
    for (size_t i = 0; i < truth_.size(); ++i) {
      PersonBox& person = people_[truth_[i] % 10];
      const auto x = static_cast<uint32_t>(i % config_.width);
      ++person.area;
      ++person.labels[labels[i] % 10];
      person.minX = std::min(person.minX, x);
      person.maxX = std::max(person.maxX, x);
      person.minY = std::min(person.minY, static_cast<uint32_t>(i / config_.width));
      person.maxY = static_cast<uint32_t>(i / config_.width);
    }
  }

  // The label covering at least half of person `id`, 0 when none does.
  uint16_t LabelOf(uint16_t id) const {
    const PersonBox& person = people_[id];
    uint16_t best = 1;
    for (uint16_t label = 2; label < 10; ++label) {
      if (person.labels[label] > person.labels[best]) best = label;
    }
    return person.labels[best] * 2 >= person.area ? best : 0;
  }

  // Whether person `id` is well in view and apart from the others.
  bool Apart(uint16_t id) const {
    const auto& people = people_;
    if (people[id].area < 8000) return false;
    for (uint16_t other = 1; other <= config_.users; ++other) {
      if (other != id && people[other].area != 0 && people[id].minX <= people[other].maxX + 20 &&
          people[other].minX <= people[id].maxX + 20) {
        return false;
      }
    }
    return true;
  }

  // Frames (at least `settle`) until every person is well in view and apart
  // from the others.
  void UntilEveryoneApart(int settle = 60) {
    for (int frame = 0; frame < 3000; ++frame) {
      NextFrame();
      if (frame < settle) continue;
      bool apart = true;
      for (uint16_t id = 1; id <= config_.users; ++id) apart = apart && Apart(id);
      if (apart) return;
    }
    FAIL() << "no frame shows everyone apart";
  }

  // A pixel well inside person `id`: the middle of its widest run of the
  // middle row of its box.
  ScenePoint Inside(uint16_t id) const {
    const uint32_t y = (people_[id].minY + people_[id].maxY) / 2;
    ScenePoint best{-1, -1, 0};
    uint32_t bestLength = 0;
    uint32_t length = 0;
    for (uint32_t x = 0; x <= config_.width; ++x) {
      if (x < config_.width && truth_[size_t{y} * config_.width + x] == id) {
        ++length;
        continue;
      }
      if (length > bestLength) {
        bestLength = length;
        best = {static_cast<int32_t>(x - 1 - length / 2), static_cast<int32_t>(y), 0};
      }
      length = 0;
    }
    return best;
  }

  // People walk, meet and part: checks that need them where they were, or
  // apart, are tried again on later frames.
  static constexpr int kAttempts = 20;

  XnStatus OpenBlock(ScopedMutex* mutex, ScopedSharedMemory* memory) const {
    XnStatus status = mutex->Open(connection_ + kMutexNameSuffix);
    if (status == StatusOk) {
      status = memory->Open(connection_ + kMemoryNameSuffix, kScenePointsBlockSize);
    }
    return status;
  }

  std::string connection_;
  telvaro::SyntheticConfig config_;
  std::optional<telvaro::SyntheticScene> simulated_;  // the sensor's scene, for its truth
  XnContextHandle context_ = nullptr;
  XnNodeHandle device_ = nullptr;
  XnNodeHandle depth_ = nullptr;
  XnNodeHandle scene_ = nullptr;
  xn::SceneMetaData frame_;
  std::vector<uint16_t> truth_;
  std::vector<uint16_t> depthCopy_;
  std::array<PersonBox, 10> people_{};
};

TEST_F(DravenholtModuleTest, IsFoundByItsVendorOnly) {
  XnNodeHandle other = nullptr;
  EXPECT_EQ(CreateScene("Elsewhere", &other), StatusNoNodePresent);
  EXPECT_EQ(other, nullptr);
}

TEST_F(DravenholtModuleTest, PropertiesTakeOnlyTheirValues) {
  struct Case {
    const char* name;
    uint64_t value;
    XnStatus status;
  };
  const Case cases[] = {
      {"UseServer", 0, StatusOk},
      {"UseServer", 1, StatusBadPropertyValue},
      {"UseServer", UINT64_MAX, StatusBadPropertyValue},
      {"InitFromSM", 0, StatusOk},
      {"InitFromSM", 2, StatusBadPropertyValue},
      {"InitFromSm", 1, StatusUnknownProperty},
      {"Resolution", 0, StatusUnknownProperty},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xnSetIntProperty(scene_, c.name, c.value), c.status) << c.name << " " << c.value;
  }
}

TEST_F(DravenholtModuleTest, LabelsEachFrameOfTheSensorsSize) {
  ASSERT_EQ(xnSetIntProperty(scene_, "UseServer", 0), StatusOk);
  ASSERT_EQ(xnStartGeneratingAll(context_), StatusOk);
  UntilEveryoneApart();
  EXPECT_EQ(frame_.XRes(), config_.width);
  EXPECT_EQ(frame_.YRes(), config_.height);
  for (size_t i = 0; i < truth_.size(); ++i) ASSERT_LE(frame_.Data()[i], 9);
  // Two people apart never share a label; and everyone well in view has a
  // label of their own, once who has just come into view has shown a person's
  // shape (the first frames apart may show them before it).
  bool everyoneLabelled = false;
  for (int attempt = 0; attempt < kAttempts && !everyoneLabelled; ++attempt) {
    if (attempt > 0) UntilEveryoneApart(1);
    std::vector<uint16_t> labels;
    for (uint16_t id = 1; id <= config_.users; ++id) labels.push_back(LabelOf(id));
    everyoneLabelled = std::find(labels.begin(), labels.end(), 0) == labels.end();
    for (size_t i = 0; i < labels.size(); ++i) {
      for (size_t j = i + 1; j < labels.size(); ++j) {
        if (labels[i] != 0) {
          EXPECT_NE(labels[i], labels[j]) << "persons " << i + 1 << ", " << j + 1;
        }
      }
    }
  }
  EXPECT_TRUE(everyoneLabelled) << "someone well in view was never labelled";
}

// As at a take-over: the server holds the block's mutex while it sets
// InitFromSM; the points come from the truth of the last frame.
TEST_F(DravenholtModuleTest, InitFromSharedBlockGivesLabelsInThePointsOrder) {
  ScopedMutex mutex;
  ScopedSharedMemory memory;
  ASSERT_EQ(OpenBlock(&mutex, &memory), StatusOk);
  ASSERT_EQ(xnStartGeneratingAll(context_), StatusOk);
  bool checked = false;
  for (int attempt = 0; attempt < kAttempts && !checked; ++attempt) {
    UntilEveryoneApart(attempt == 0 ? 60 : 1);
    // The points in the order of falling labels, so that tracking alone would
    // not give the labels asked for.
    std::vector<uint16_t> order;
    for (uint16_t id = 1; id <= config_.users; ++id) order.push_back(id);
    std::sort(order.begin(), order.end(),
              [this](uint16_t a, uint16_t b) { return LabelOf(a) > LabelOf(b); });
    ASSERT_NE(LabelOf(order[0]), 1);
    std::vector<ScenePoint> points;
    for (const uint16_t id : order) points.push_back(Inside(id));
    ASSERT_EQ(mutex.Lock(kBlockLockTimeoutMs), StatusOk);
    auto* block = memory.As<ScenePointsBlock>();
    block->pointCount = static_cast<uint32_t>(points.size());
    std::copy(points.begin(), points.end(), block->points);
    EXPECT_EQ(xnSetIntProperty(scene_, "InitFromSM", 1), StatusOk);
    // The module took the lock again and let go of its own hold only.
    EXPECT_EQ(mutex.Unlock(), StatusOk);
    NextFrame();
    // The points were taken from the frame before: the check needs each
    // point still on its person here, and everyone still apart (people who
    // met share a candidate, which the points then split by their columns
    // alone).
    bool pointsHold = true;
    for (size_t i = 0; i < order.size(); ++i) {
      const ScenePoint& point = points[i];
      pointsHold = pointsHold && truth_[size_t{config_.width} * point.y + point.x] == order[i] &&
                   Apart(order[i]);
    }
    if (!pointsHold) continue;
    checked = true;
    for (size_t i = 0; i < order.size(); ++i) {
      EXPECT_EQ(LabelOf(order[i]), i + 1) << "person " << order[i];
    }
  }
  EXPECT_TRUE(checked) << "in every seeded frame a point had left its person";
}

// Nothing in the block is trusted: a count beyond the block seeds nothing (the
// labels go on), points outside the map or on no user seed nothing of their
// own (everyone gets a fresh label of their own).
TEST_F(DravenholtModuleTest, BadBlockContentsAreIgnored) {
  ScopedMutex mutex;
  ScopedSharedMemory memory;
  ASSERT_EQ(OpenBlock(&mutex, &memory), StatusOk);
  ASSERT_EQ(xnStartGeneratingAll(context_), StatusOk);
  UntilEveryoneApart();
  struct Case {
    const char* name;
    uint32_t pointCount;
    ScenePoint point;
    bool labelsGoOn;
  };
  const Case cases[] = {
      {"count beyond the block", 4000000000u, {320, 240, 0}, true},
      {"points outside the map", kScenePointsCapacity, {-5, 1000000, 0}, false},
      {"points on no user", 1, {0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    bool checked = false;
    for (int attempt = 0; attempt < kAttempts && !checked; ++attempt) {
      UntilEveryoneApart(1);
      std::vector<uint16_t> before;
      for (uint16_t id = 1; id <= config_.users; ++id) before.push_back(LabelOf(id));
      ASSERT_EQ(mutex.Lock(kBlockLockTimeoutMs), StatusOk);
      auto* block = memory.As<ScenePointsBlock>();
      block->pointCount = c.pointCount;
      for (ScenePoint& point : block->points) point = c.point;
      ASSERT_EQ(mutex.Unlock(), StatusOk);
      EXPECT_EQ(xnSetIntProperty(scene_, "InitFromSM", 1), StatusOk) << c.name;
      NextFrame();
      // People may have met in the frame after: the check needs everyone still apart.
      bool apart = true;
      for (uint16_t id = 1; id <= config_.users; ++id) apart = apart && Apart(id);
      if (!apart) continue;
      checked = true;
      std::vector<uint16_t> after;
      for (uint16_t id = 1; id <= config_.users; ++id) after.push_back(LabelOf(id));
      if (c.labelsGoOn) {
        // Who had a label keeps it (someone just come into view may get one).
        for (size_t i = 0; i < before.size(); ++i) {
          if (before[i] != 0) {
            EXPECT_EQ(after[i], before[i]) << c.name << ", person " << i + 1;
          }
        }
        continue;
      }
      for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_NE(after[i], 0) << c.name << ", person " << i + 1;
        for (size_t j = i + 1; j < after.size(); ++j) EXPECT_NE(after[i], after[j]) << c.name;
      }
    }
    EXPECT_TRUE(checked) << c.name << ": people met in every frame after the block";
  }
}

TEST_F(DravenholtModuleTest, LockHeldElsewhereReadsNothing) {
  auto child = corvessa::test::StartHelper(
      "HoldBlockMutex", {std::string(kMutexEnv) + "=" + connection_ + kMutexNameSuffix});
  ASSERT_TRUE(child.WaitReady(std::chrono::seconds(30)));
  EXPECT_EQ(xnSetIntProperty(scene_, "InitFromSM", 1), StatusOsMutexLockTimeout);
  ASSERT_TRUE(child.Send("done"));
  const auto status = child.WaitFor(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->ExitedWith(0)) << status->ToString();
  // Once free, the block can be read again.
  EXPECT_EQ(xnSetIntProperty(scene_, "InitFromSM", 1), StatusOk);
}

// A stopped analyzer is not updated; started again it goes on from its model.
TEST_F(DravenholtModuleTest, StoppedAnalyzerKeepsItsLastFrameAndGoesOnWhenStarted) {
  ASSERT_EQ(xnStartGeneratingAll(context_), StatusOk);
  bool checked = false;
  for (int attempt = 0; attempt < kAttempts && !checked; ++attempt) {
    UntilEveryoneApart(attempt == 0 ? 60 : 1);
    // The last analysed frame and the first after the restart are surveyed
    // after both.
    WaitFrame();
    const uint32_t stoppedFrame = frame_.FrameID();
    const uint64_t stoppedAt = frame_.Timestamp();
    const std::vector<uint16_t> stoppedLabels(frame_.Data(), frame_.Data() + truth_.size());
    ASSERT_EQ(xnStopGenerating(scene_), StatusOk);
    for (int frame = 0; frame < 2; ++frame) {
      WaitFrame();
      EXPECT_EQ(frame_.Timestamp(), stoppedAt);
    }
    ASSERT_EQ(xnStartGenerating(scene_), StatusOk);
    WaitFrame();
    EXPECT_GT(frame_.Timestamp(), stoppedAt);
    Survey(stoppedFrame, stoppedLabels.data());
    const auto stoppedPeople = people_;
    std::array<bool, 10> apartWhenStopped{};
    std::array<uint16_t, 10> labels{};
    for (uint16_t id = 1; id <= config_.users; ++id) {
      apartWhenStopped[id] = Apart(id);
      labels[id] = LabelOf(id);
    }
    Survey(frame_.FrameID(), frame_.Data());
    // Who was labelled, is still apart from the others and has moved less
    // than a third of its width since is labelled as before at once.
    for (uint16_t id = 1; id <= config_.users; ++id) {
      const PersonBox& before = stoppedPeople[id];
      const PersonBox& now = people_[id];
      const uint32_t moved = std::max(before.minX, now.minX) - std::min(before.minX, now.minX);
      if (labels[id] == 0 || !apartWhenStopped[id] || !Apart(id) ||
          moved * 3 > before.maxX - before.minX) {
        continue;
      }
      checked = true;
      EXPECT_EQ(LabelOf(id), labels[id]) << "person " << id;
    }
  }
  EXPECT_TRUE(checked) << "no restart was followed by a frame with someone apart and near";
}

}  // namespace
