// corvessa bridge as real processes on real DDS. Across two network
// namespaces joined by a veth pair: corvessa-server and bridge publish on one
// side, bridge subscribe and the readers of the mirror on the other. On one
// machine, over loopback only: the samples as a DDS reader gets them, the
// claim on a local name and the command line.
#include <dds/dds.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "client/corvessa.hpp"
#include "scene_points_sample.h"
#include "shared/shared_memory.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/shm_cleanup.h"
#include "tests/helpers/unique_name.h"
#include "tests/integration/bridge/network_pair.h"

namespace {

using corvessa::test::ChildOptions;
using corvessa::test::ChildProcess;
using corvessa::test::NetworkPair;
using corvessa::test::ShmCleanup;
using corvessa::test::UniqueName;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kSource = 0;  // the namespace of the server and the publisher
constexpr int kMirror = 1;  // the namespace of the subscriber

// One frame of watch --json: the block's fields (flags, writer, points) as
// text, the ids and what the side object says about them. The users' pixel
// counts and boxes do not cross the bridge and are left out.
struct WatchFrame {
  std::string block;
  std::string ids;  // the array's contents, e.g. "1,3"
  bool sideAgrees = false;
  uint32_t writerPid = 0;
  std::string mode;
};
using Frames = std::map<uint64_t, WatchFrame>;

Frames ParseWatchFrames(const std::string& text) {
  static const std::regex pattern(
      R"re(^\{"timestamp":(\d+),"age_us":-?\d+,(.*"points":\[[^"]*\]),"ids":\[([^\]]*)\],)re"
      R"re("users":.*"side_agrees":(true|false),"writer_pid":(\d+),"mode":"(\w+)".*\}$)re");
  Frames frames;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, pattern)) << "not a frame: " << line;
    if (match.empty()) continue;
    frames[std::stoull(match[1])] = {match[2], match[3], match[4] == "true",
                                     static_cast<uint32_t>(std::stoul(match[5])), match[6]};
  }
  return frames;
}

// The whole lines of watch --json's output, and those of frames with users.
size_t WatchLines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}
size_t FramesWithIds(const std::string& text) {
  size_t frames = 0;
  for (size_t at = text.find("\"ids\":["); at != std::string::npos;
       at = text.find("\"ids\":[", at + 1)) {
    frames += text.compare(at + 7, 1, "]") != 0 ? 1 : 0;
  }
  return frames;
}

// The timestamp of the last whole line of watch --json's output; 0 before one.
uint64_t LastTimestamp(const std::string& text) {
  const size_t end = text.rfind('\n');
  if (end == std::string::npos) return 0;
  const size_t start = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
  static const std::regex pattern(R"re(^\{"timestamp":(\d+),)re");
  std::smatch match;
  const std::string line = text.substr(start == std::string::npos ? 0 : start + 1);
  return std::regex_search(line, match, pattern) ? std::stoull(match[1]) : 0;
}

// Collects the child's output until it holds `text` or `timeout` passes.
bool WaitForOutput(ChildProcess& child, const std::string& text, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (child.Stdout().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline || child.WaitFor(milliseconds(20))) {
      return child.Stdout().find(text) != std::string::npos;
    }
  }
  return true;
}

// A stop signal (SIGTERM unless told) ends a bridge with exit 0 and its
// closing line, which names the signal.
void ExpectEndsCleanlyOn(ChildProcess& bridge, const char* name, int signal = SIGTERM) {
  bridge.Kill(signal);
  EXPECT_TRUE(bridge.ExitsWith(0, seconds(10)))
      << name << " did not end with 0 on signal " << signal << "; stderr: " << bridge.Stderr();
  EXPECT_NE(bridge.Stdout().find("SIG" + std::string(sigabbrev_np(signal)) + " received; "),
            std::string::npos)
      << bridge.Stdout();
  EXPECT_NE(bridge.Stdout().find("; stopped"), std::string::npos) << bridge.Stdout();
}

// DDS on loopback only, discovery by unicast: nothing leaves the machine.
constexpr char kLoopbackCyclone[] =
    "<CycloneDDS><Domain id=\"any\"><General><Interfaces><NetworkInterface name=\"lo\"/>"
    "</Interfaces><AllowMulticast>false</AllowMulticast></General><Discovery><Peers>"
    "<Peer address=\"127.0.0.1\"/></Peers><ParticipantIndex>auto</ParticipantIndex>"
    "</Discovery></Domain></CycloneDDS>";

// Bridges of tests run at the same time on this machine never meet: each
// test process has a topic of its own, and mostly a domain of its own too.
std::string TestDomain() { return std::to_string(getpid() % 200 + 1); }
std::string TestTopic() { return "corvessa/test_" + std::to_string(getpid()); }

// A client older than the side object: it writes the 136-byte block alone,
// as the client of a server in standby, a frame with two points every 20 ms
// with timestamps 20 ms apart, in the test process.
class BlockOnlyWriter {
 public:
  BlockOnlyWriter(const std::string& connection, uint64_t firstTimestamp = 1'000'000'000)
      : next_(firstTimestamp) {
    if (block_.Init(connection.c_str()) != StatusOk || block_.Create() != StatusOk) return;
    thread_ = std::thread([this] { Write(); });
  }
  ~BlockOnlyWriter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  BlockOnlyWriter(const BlockOnlyWriter&) = delete;
  BlockOnlyWriter& operator=(const BlockOnlyWriter&) = delete;

  // The frames go on from `timestamp`; returns the last timestamp written before.
  uint64_t JumpTo(uint64_t timestamp) {
    const std::lock_guard<std::mutex> lock(mutex_);
    next_ = timestamp;
    return last_;
  }

 private:
  void Write() {
    for (uint32_t frame = 0; !stop_; ++frame) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (xnOSLockMutex(block_.mutexHandle, kBlockLockTimeoutMs) == StatusOk) {
          ScenePointsBlock& b = *block_.block;
          b.timestamp = next_;
          b.pointCount = 2;
          b.points[0] = {int32_t(frame % 300), 100, 0};
          b.points[1] = {200, int32_t(frame % 200), 0};
          b.flags = kClientUpdatedFlag;
          xnOSUnLockMutex(block_.mutexHandle);
          last_ = next_;
          next_ += 20'000;
        }
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
  }

  SharedMemory block_;
  std::mutex mutex_;
  uint64_t next_;
  uint64_t last_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A seed of its own for each test's sensor.
std::string NextSeed() {
  static int counter = 0;
  return std::to_string(getpid()) + std::to_string(++counter);
}

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() : BridgeTest(NextSeed()) {}
  // A server killed at the end leaves its block: the sensor's seed is in its names.
  explicit BridgeTest(const std::string& seed)
      : mirrorNames_(UniqueName()), sourceNames_("%3Aseed%3D" + seed + "-") {
    source = "synthetic:seed=" + seed;
    mirror = mirrorNames_.Token() + "-mirror";
  }
  ~BridgeTest() override { std::remove(settings_.c_str()); }

  // Tool and server runs with the module and a log folder of their own;
  // `cyclone` is the DDS configuration, if any.
  ChildOptions Options(const std::string& cyclone = kLoopbackCyclone) const {
    ChildOptions options;
    options.captureStdout = true;
    options.captureStderr = true;
    options.env = {"TELVARO_MODULE_PATH=" CORVESSA_MODULE_DIR,
                   "TELVARO_LOG_DIR=" + std::string(::testing::TempDir()) + "/bridge-log"};
    options.env.push_back("CYCLONEDDS_URI=" + cyclone);
    return options;
  }

  std::vector<std::string> Subscribe(const std::string& local) const {
    return {"bridge", "subscribe", TestTopic(), "--as", local, "--domain", TestDomain()};
  }
  std::vector<std::string> Publish() const {
    return {"bridge", "publish", source, "--topic", TestTopic(), "--domain", TestDomain()};
  }

  // The server, which ends by itself only after ten minutes without a client.
  std::vector<std::string> Server() const {
    std::FILE* file = std::fopen(settings_.c_str(), "w");
    if (file != nullptr) {
      std::fputs("[Timeouts]\nNoClientsExit=600000\n", file);
      std::fclose(file);
    }
    return {source, settings_};
  }

  // The first frame of the mirror within `timeoutMs`, if any.
  std::optional<corvessa::Snapshot> MirrorFrame(uint32_t timeoutMs) const {
    corvessa::Block block;
    corvessa::Snapshot frame{};
    if (block.Open(mirror.c_str()) != corvessa::kOk) return std::nullopt;
    if (block.WaitNewer(0, timeoutMs, frame) != corvessa::kOk) return std::nullopt;
    return frame;
  }

  ShmCleanup mirrorNames_;
  ShmCleanup sourceNames_;
  const std::string settings_ =
      std::string(::testing::TempDir()) + "/" + mirrorNames_.Token() + ".ini";
  std::string source;  // the sensor's connection string at the source
  std::string mirror;  // the subscriber's local connection string
};

class BridgeAcrossNamespacesTest : public BridgeTest {
 protected:
  BridgeAcrossNamespacesTest() : network_(std::to_string(getpid() % 10'000'000)) {}

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root; not running as root";
    const std::string failure = network_.Create();
    if (!failure.empty()) GTEST_SKIP() << "cannot create network namespaces: " << failure;
  }

  // DDS on the veth only, with multicast discovery over it.
  std::string Cyclone(int side) const {
    return "<CycloneDDS><Domain id=\"any\"><General><Interfaces><NetworkInterface name=\"" +
           network_.Interface(side) + "\"/></Interfaces></General></Domain></CycloneDDS>";
  }

  ChildProcess Run(int side, const std::string& program, const std::vector<std::string>& args) {
    return network_.Start(side, program, args, Options(Cyclone(side)));
  }
  ChildProcess Tool(int side, const std::vector<std::string>& args) {
    return Run(side, CORVESSA_TOOL_PATH, args);
  }

  // The server and the publisher, in the source's namespace.
  void StartSource() {
    server = Run(kSource, CORVESSA_SERVER_PATH, Server());
    ASSERT_TRUE(server.Started());
    publisher = Tool(kSource, Publish());
    ASSERT_TRUE(WaitForOutput(publisher, "publishing", seconds(10))) << publisher.Stderr();
  }
  void StartSubscriber() {
    subscriber = Tool(kMirror, Subscribe(mirror));
    ASSERT_TRUE(WaitForOutput(subscriber, "into '" + mirror + "'", seconds(10)))
        << subscriber.Stderr();
  }

  // The newest frame of a block, waiting up to `timeout` for one newer than `after`.
  corvessa::Snapshot Newer(const std::string& connection, uint64_t after, uint32_t timeoutMs) {
    corvessa::Block block;
    corvessa::Snapshot frame{};
    EXPECT_EQ(block.Open(connection.c_str()), corvessa::kOk);
    EXPECT_EQ(block.WaitNewer(after, timeoutMs, frame), corvessa::kOk)
        << "no frame after " << after << " on " << connection;
    return frame;
  }

  NetworkPair network_;
  ChildProcess server;
  ChildProcess publisher;
  ChildProcess subscriber;
};

// The mirror's frames are the source's, with the same ids, and its side
// object describes each of them, with the mirror as the writer.
TEST_F(BridgeAcrossNamespacesTest, SubscriberStartedFirstMirrorsTheFramesAndIdsALocalReaderSees) {
  StartSubscriber();
  StartSource();
  // Both readers from the mirror's first frame on; the local one until it has
  // passed the remote one's last frame, so that its window holds all the
  // mirror's frames but the first few (older than its first).
  // The remote one reads at least 60 frames, and on until 20 of them showed
  // users: the server may need a while to find the walkers, who may also be
  // out of view for a while.
  Newer(mirror, 0, 30'000);
  ChildProcess local = Tool(kSource, {"watch", source, "--json"});
  ChildProcess remote = Tool(kMirror, {"watch", mirror, "--json"});
  const auto deadline = std::chrono::steady_clock::now() + seconds(60);
  while ((WatchLines(remote.Stdout()) < 60 || FramesWithIds(remote.Stdout()) < 20) &&
         !remote.WaitFor(milliseconds(10)) && std::chrono::steady_clock::now() < deadline) {
    local.WaitFor(milliseconds(10));  // reads its output meanwhile: a full pipe would stall it
  }
  remote.Kill(SIGINT);
  ASSERT_TRUE(remote.ExitsWith(0, seconds(10))) << remote.Stderr();
  const Frames remoteFrames = ParseWatchFrames(remote.Stdout());
  ASSERT_GE(remoteFrames.size(), 60u);
  const uint64_t remoteLast = remoteFrames.rbegin()->first;
  while (LastTimestamp(local.Stdout()) < remoteLast && !local.WaitFor(milliseconds(20)) &&
         std::chrono::steady_clock::now() < deadline) {
  }
  local.Kill(SIGINT);
  ASSERT_TRUE(local.ExitsWith(0, seconds(10))) << local.Stderr();
  const Frames localFrames = ParseWatchFrames(local.Stdout());
  ASSERT_FALSE(localFrames.empty());
  ASSERT_GE(localFrames.rbegin()->first, remoteLast) << "the local reader fell behind for a minute";

  // A reader sees the newest frame when it wakes: on a loaded machine the
  // local one misses some. A mirrored frame it has not seen is one the source
  // never had when the local reader saw the frames just before and after it,
  // consecutive frames of the sensor (30 fps).
  constexpr uint64_t kFramePeriodUs = 33'334;
  size_t shared = 0;
  size_t withIds = 0;
  for (const auto& [timestamp, frame] : remoteFrames) {
    SCOPED_TRACE("at timestamp " + std::to_string(timestamp));
    EXPECT_TRUE(frame.sideAgrees) << "the mirror's side object does not describe its block";
    EXPECT_EQ(frame.writerPid, static_cast<uint32_t>(subscriber.Pid()));
    EXPECT_EQ(frame.mode, "serving") << "the source's writer was its server";
    if (timestamp < localFrames.begin()->first) continue;
    const auto found = localFrames.lower_bound(timestamp);
    if (found->first != timestamp) {
      EXPECT_GT(found->first - std::prev(found)->first, kFramePeriodUs)
          << "the mirror has a frame that the source never had";
      continue;
    }
    EXPECT_EQ(frame.block, found->second.block);
    EXPECT_TRUE(found->second.sideAgrees);
    EXPECT_EQ(frame.ids, found->second.ids);
    ++shared;
    withIds += frame.ids.empty() ? 0 : 1;
  }
  EXPECT_GE(shared, 30u) << "the readers' windows hardly overlap";
  EXPECT_GE(withIds, 10u) << "too few frames with users to compare their ids";
  EXPECT_NE(localFrames.begin()->second.block.find("\"writer\":\"server\""), std::string::npos);

  ExpectEndsCleanlyOn(publisher, "bridge publish");
  ExpectEndsCleanlyOn(subscriber, "bridge subscribe", SIGHUP);
}

// A client that writes only the block at the source: its frames cross, and
// the far side says their users are unknown (id 0) in a side object that
// agrees with its block, with the client as the writer.
TEST_F(BridgeAcrossNamespacesTest, FramesOfABlockOnlyWriterArriveWithUnknownIds) {
  source = mirrorNames_.Token() + "-old-client";
  BlockOnlyWriter writer(source);
  publisher = Tool(kSource, Publish());
  ASSERT_TRUE(WaitForOutput(publisher, "publishing", seconds(10))) << publisher.Stderr();
  StartSubscriber();
  Newer(mirror, 0, 10'000);
  ChildProcess local = Tool(kSource, {"watch", source, "--json", "--frames", "10"});
  ChildProcess remote = Tool(kMirror, {"watch", mirror, "--json", "--frames", "10"});
  ASSERT_TRUE(local.ExitsWith(0, seconds(30))) << local.Stderr();
  ASSERT_TRUE(remote.ExitsWith(0, seconds(30))) << remote.Stderr();

  const Frames localFrames = ParseWatchFrames(local.Stdout());
  const Frames remoteFrames = ParseWatchFrames(remote.Stdout());
  ASSERT_EQ(localFrames.size(), 10u);
  ASSERT_EQ(remoteFrames.size(), 10u);
  EXPECT_FALSE(localFrames.begin()->second.sideAgrees) << "the writer knows only the block";
  EXPECT_EQ(localFrames.begin()->second.ids, "null,null");
  for (const auto& [timestamp, frame] : remoteFrames) {
    SCOPED_TRACE("at timestamp " + std::to_string(timestamp));
    EXPECT_TRUE(frame.sideAgrees);
    EXPECT_EQ(frame.ids, "0,0");
    EXPECT_EQ(frame.mode, "standby") << "a client wrote the source's frames";
    EXPECT_NE(frame.block.find("\"writer\":\"client\""), std::string::npos) << frame.block;
  }
  ExpectEndsCleanlyOn(publisher, "bridge publish", SIGINT);
  ExpectEndsCleanlyOn(subscriber, "bridge subscribe");
}

TEST_F(BridgeAcrossNamespacesTest, MirrorAgesWhileTheLinkIsCutAndResumesAfter) {
  StartSource();
  StartSubscriber();
  Newer(mirror, 0, 10'000);

  ASSERT_TRUE(network_.SetLinkUp(false));
  std::this_thread::sleep_for(milliseconds(300));  // a sample on its way lands
  const uint64_t cutAt = Newer(mirror, 0, 0).timestamp;
  std::this_thread::sleep_for(milliseconds(1700));
  EXPECT_EQ(Newer(mirror, 0, 0).timestamp, cutAt) << "the mirror moved with the link cut";
  const uint64_t sourceAtRestore = Newer(source, 0, 0).timestamp;
  EXPECT_GT(sourceAtRestore, cutAt + 1'000'000) << "the source stopped meanwhile";
  ASSERT_TRUE(network_.SetLinkUp(true));

  const uint64_t resumed = Newer(mirror, sourceAtRestore, 10'000).timestamp;
  EXPECT_GT(resumed, sourceAtRestore);
  EXPECT_FALSE(publisher.WaitFor(milliseconds(0))) << "the publisher ended";
  EXPECT_FALSE(subscriber.WaitFor(milliseconds(0))) << "the subscriber ended";
  ExpectEndsCleanlyOn(publisher, "bridge publish");
  ExpectEndsCleanlyOn(subscriber, "bridge subscribe");
}

// A sample as the test keeps it.
struct ReceivedSample {
  uint32_t version = 0;
  std::string connection;
  uint64_t timestamp = 0;
  uint64_t frame = 0;
  uint8_t writer = 0;
  std::vector<corvessa_msgs_msg_dds__ScenePoint_> points;
};

// A DDS reader of a DDS topic in the test process, on loopback.
class TopicReader {
 public:
  TopicReader(uint32_t domain, const std::string& ddsTopic) {
    setenv("CYCLONEDDS_URI", kLoopbackCyclone, 1);
    participant_ = dds_create_participant(domain, nullptr, nullptr);
    const dds_entity_t topic =
        dds_create_topic(participant_, &corvessa_msgs_msg_dds__ScenePoints__desc, ddsTopic.c_str(),
                         nullptr, nullptr);
    dds_qos_t* qos = dds_create_qos();
    dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 256);  // a slow test loses nothing
    reader_ = dds_create_reader(participant_, topic, qos, nullptr);
    dds_delete_qos(qos);
    waitset_ = dds_create_waitset(participant_);
    dds_set_status_mask(reader_, DDS_DATA_AVAILABLE_STATUS);
    dds_waitset_attach(waitset_, reader_, reader_);
  }
  ~TopicReader() { dds_delete(participant_); }
  TopicReader(const TopicReader&) = delete;
  TopicReader& operator=(const TopicReader&) = delete;

  bool Ok() const { return participant_ > 0 && reader_ > 0 && waitset_ > 0; }

  // The next `count` samples, waiting at most `timeout` for all of them.
  std::vector<ReceivedSample> Take(size_t count, milliseconds timeout) {
    std::vector<ReceivedSample> received;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (received.size() < count && std::chrono::steady_clock::now() < deadline) {
      dds_waitset_wait(waitset_, nullptr, 0, DDS_MSECS(100));
      void* samples[1] = {nullptr};
      dds_sample_info_t info;
      while (received.size() < count && dds_take(reader_, samples, &info, 1, 1) > 0) {
        const auto& sample = *static_cast<const corvessa_msgs_msg_dds__ScenePoints_*>(samples[0]);
        if (info.valid_data) {
          received.push_back(
              {sample.version,
               sample.connection,
               sample.timestamp,
               sample.frame,
               sample.writer,
               {sample.points._buffer, sample.points._buffer + sample.points._length}});
        }
        dds_return_loan(reader_, samples, 1);
      }
    }
    return received;
  }

 private:
  dds_entity_t participant_ = 0;
  dds_entity_t reader_ = 0;
  dds_entity_t waitset_ = 0;
};

// Each frame of a block as it was published, by timestamp, while it runs.
class BlockRecorder {
 public:
  // Opens the block before it returns: a server started after it joins it.
  explicit BlockRecorder(const std::string& connection) {
    if (block_.Open(connection.c_str()) == corvessa::kOk)
      thread_ = std::thread([this] { Record(); });
  }
  ~BlockRecorder() { Stop(); }
  BlockRecorder(const BlockRecorder&) = delete;
  BlockRecorder& operator=(const BlockRecorder&) = delete;

  const std::map<uint64_t, corvessa::Scene>& Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return frames_;
  }

 private:
  void Record() {
    corvessa::Scene scene{};
    while (!stop_) {
      if (block_.WaitScene(scene.frame.timestamp, 100, scene) == corvessa::kOk) {
        frames_[scene.frame.timestamp] = scene;
      }
    }
  }

  corvessa::Block block_;
  std::atomic<bool> stop_{false};
  std::map<uint64_t, corvessa::Scene> frames_;
  std::thread thread_;
};

// The type name and the topic name are ROS 2's, which a ROS 2 node relies on.
TEST_F(BridgeTest, SamplesCarryEachFrameOfTheSourceUnderRos2Names) {
  EXPECT_STREQ(corvessa_msgs_msg_dds__ScenePoints__desc.m_typename,
               "corvessa_msgs::msg::dds_::ScenePoints_");
  TopicReader reader(static_cast<uint32_t>(std::stoul(TestDomain())), "rt/" + TestTopic());
  ASSERT_TRUE(reader.Ok());
  BlockRecorder recorder(source);
  ChildProcess server = ChildProcess::Start(CORVESSA_SERVER_PATH, Server(), Options());
  ChildProcess publisher = ChildProcess::Start(CORVESSA_TOOL_PATH, Publish(), Options());
  const std::vector<ReceivedSample> samples = reader.Take(30, milliseconds(20'000));
  const std::map<uint64_t, corvessa::Scene>& frames = recorder.Stop();
  ASSERT_EQ(samples.size(), 30u) << publisher.Stderr();

  size_t compared = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const ReceivedSample& sample = samples[i];
    SCOPED_TRACE("sample " + std::to_string(i) + " at timestamp " +
                 std::to_string(sample.timestamp));
    EXPECT_EQ(sample.version, 1u);
    EXPECT_EQ(sample.connection, source);
    EXPECT_EQ(sample.writer, 0u) << "the server wrote every frame";
    if (i > 0) {
      EXPECT_EQ(sample.frame, samples[i - 1].frame + 1) << "the counter skipped";
    }
    // The recorder, a reader like any other, may miss a frame on a loaded
    // machine; the bridge's samples are compared with the frames it saw.
    const auto found = frames.find(sample.timestamp);
    if (found == frames.end()) continue;
    ++compared;
    const corvessa::Scene& scene = found->second;
    const corvessa::Snapshot& frame = scene.frame;
    ASSERT_TRUE(scene.sideAgrees);
    ASSERT_EQ(sample.points.size(), frame.pointCount);
    for (uint32_t p = 0; p < frame.pointCount; ++p) {
      EXPECT_EQ(sample.points[p].x, frame.points[p].x);
      EXPECT_EQ(sample.points[p].y, frame.points[p].y);
      EXPECT_EQ(sample.points[p].z, frame.points[p].z);
      EXPECT_EQ(sample.points[p].user_id, scene.users[p].label) << "the id is the user's label";
      EXPECT_GE(sample.points[p].user_id, 1u);
    }
  }
  EXPECT_GE(compared, samples.size() / 2) << "the recorder saw too few of the frames";
  EXPECT_GT(samples.back().timestamp, samples.front().timestamp);
  ExpectEndsCleanlyOn(publisher, "bridge publish", SIGHUP);
}

// The mirror's time goes back only once its source has started again: a
// source block that went back under a running publisher after a second of
// refused samples, a publisher started again at once (or after the second).
TEST_F(BridgeTest, MirrorFollowsASourceThatWentBackOnlyOnceItStartedAgain) {
  source = mirrorNames_.Token() + "-source";
  constexpr uint64_t kHigh = 3'000'000'000'000;
  constexpr uint64_t kLower = 2'000'000'000'000;
  constexpr uint64_t kLowest = 1'000'000'000'000;
  BlockOnlyWriter writer(source, kHigh);
  ChildProcess subscriber = ChildProcess::Start(CORVESSA_TOOL_PATH, Subscribe(mirror), Options());
  ASSERT_TRUE(WaitForOutput(subscriber, "into '" + mirror + "'", seconds(10)))
      << subscriber.Stderr();
  ChildProcess publisher = ChildProcess::Start(CORVESSA_TOOL_PATH, Publish(), Options());
  corvessa::Block block;
  ASSERT_EQ(block.Open(mirror.c_str()), corvessa::kOk);
  corvessa::Snapshot frame{};
  ASSERT_EQ(block.WaitNewer(kHigh, 10'000, frame), corvessa::kOk) << publisher.Stderr();

  // The mirror's timestamp once it has gone below `below`, and how long that took.
  const auto wentBelow = [&](uint64_t below) {
    const auto start = std::chrono::steady_clock::now();
    uint64_t highest = 0;
    for (int poll = 0; poll < 1000; ++poll) {
      EXPECT_EQ(block.Read(frame), corvessa::kOk);
      if (frame.timestamp < below) break;
      highest = std::max(highest, frame.timestamp);
      std::this_thread::sleep_for(milliseconds(10));
    }
    return std::tuple{frame.timestamp, highest, std::chrono::steady_clock::now() - start};
  };

  const uint64_t lastHigh = writer.JumpTo(kLower);
  const auto [afterJump, highestBefore, waited] = wentBelow(kHigh);
  ASSERT_GE(afterJump, kLower) << "the mirror never followed the source back";
  ASSERT_LT(afterJump, kHigh);
  EXPECT_LE(highestBefore, lastHigh + 20'000) << "the mirror moved on without its source";
  EXPECT_GE(waited, milliseconds(800)) << "the step back was not held for a second";

  ExpectEndsCleanlyOn(publisher, "bridge publish");
  writer.JumpTo(kLowest);
  publisher = ChildProcess::Start(CORVESSA_TOOL_PATH, Publish(), Options());
  const uint64_t afterRestart = std::get<0>(wentBelow(kLower));
  EXPECT_GE(afterRestart, kLowest) << "the restarted publisher's frames never showed";
  EXPECT_LT(afterRestart, kLower);

  ExpectEndsCleanlyOn(publisher, "bridge publish");
  ExpectEndsCleanlyOn(subscriber, "bridge subscribe", SIGINT);
  // Two steps back followed, and older samples refused between them.
  const std::string& out = subscriber.Stdout();
  const size_t first = out.find("the source went back from timestamp");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find("the source went back from timestamp", first + 1), std::string::npos) << out;
  EXPECT_EQ(out.find(" 0 refused as older"), std::string::npos) << out;
  EXPECT_NE(subscriber.Stderr().find("refusing samples not newer than the mirror's frame"),
            std::string::npos)
      << subscriber.Stderr();
}

// A best-effort subscriber takes a reliable publisher's samples; a reliable
// subscriber matches only a reliable publisher.
TEST_F(BridgeTest, QosOfPublisherAndSubscriberMatchAsDocumented) {
  struct Case {
    bool reliablePublisher;
    bool reliableSubscriber;
    bool mirrored;
  };
  const Case cases[] = {{true, true, true}, {true, false, true}, {false, true, false}};
  ChildProcess server = ChildProcess::Start(CORVESSA_SERVER_PATH, Server(), Options());
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string("publisher ") + (test.reliablePublisher ? "reliable" : "best effort") +
                 ", subscriber " + (test.reliableSubscriber ? "reliable" : "best effort"));
    mirror = mirrorNames_.Token() + "-qos" + std::to_string(&test - cases);
    std::vector<std::string> subscribe = Subscribe(mirror);
    std::vector<std::string> publish = Publish();
    if (test.reliableSubscriber) subscribe.push_back("--reliable");
    if (test.reliablePublisher) publish.push_back("--reliable");
    ChildProcess subscriber = ChildProcess::Start(CORVESSA_TOOL_PATH, subscribe, Options());
    ChildProcess publisher = ChildProcess::Start(CORVESSA_TOOL_PATH, publish, Options());
    ASSERT_TRUE(WaitForOutput(publisher, "publishing", seconds(10))) << publisher.Stderr();
    // A match shows within the first second; no match stays so for 2 s.
    const std::optional<corvessa::Snapshot> frame = MirrorFrame(test.mirrored ? 10'000 : 2'000);
    EXPECT_EQ(frame.has_value(), test.mirrored);
    ExpectEndsCleanlyOn(publisher, "bridge publish");
    ExpectEndsCleanlyOn(subscriber, "bridge subscribe");
  }
}

// One mirror per local name; the claim goes with the mirror, also when it is
// killed.
TEST_F(BridgeTest, SecondMirrorOnTheSameLocalNameIsRefused) {
  ChildProcess first = ChildProcess::Start(CORVESSA_TOOL_PATH, Subscribe(mirror), Options());
  ASSERT_TRUE(WaitForOutput(first, "into '" + mirror + "'", seconds(10))) << first.Stderr();

  ChildProcess second = ChildProcess::Start(CORVESSA_TOOL_PATH, Subscribe(mirror), Options());
  ASSERT_TRUE(second.ExitsWith(1, seconds(10))) << second.Stderr();
  EXPECT_NE(second.Stderr().find("another corvessa bridge subscribe already mirrors into '" +
                                 mirror + "'"),
            std::string::npos)
      << second.Stderr();

  ChildProcess other =
      ChildProcess::Start(CORVESSA_TOOL_PATH, Subscribe(mirror + "-other"), Options());
  EXPECT_TRUE(WaitForOutput(other, "into '" + mirror + "-other'", seconds(10))) << other.Stderr();
  ExpectEndsCleanlyOn(other, "a mirror on another name", SIGHUP);

  first.Kill(SIGKILL);
  ASSERT_TRUE(first.WaitFor(seconds(10)));
  ChildProcess next = ChildProcess::Start(CORVESSA_TOOL_PATH, Subscribe(mirror), Options());
  EXPECT_TRUE(WaitForOutput(next, "into '" + mirror + "'", seconds(10)))
      << "the claim of a killed mirror stayed: " << next.Stderr();
  ExpectEndsCleanlyOn(next, "the mirror after a killed one");
}

TEST_F(BridgeTest, BadCommandLinesAreRefusedWithTheReason) {
  struct Case {
    std::vector<std::string> args;
    const char* reason;
  };
  const Case cases[] = {
      {{"bridge"}, "publish or subscribe is missing"},
      {{"bridge", "sideways"}, "unknown direction sideways"},
      {{"bridge", "publish"}, "the connection string is missing"},
      {{"bridge", "publish", "a", "b"}, "one connection string only"},
      {{"bridge", "publish", "a", "--domain", "233"}, "--domain needs a DDS domain id"},
      {{"bridge", "publish", "a", "--domain", "-1"}, "--domain needs a DDS domain id"},
      {{"bridge", "publish", "a", "--domain", "1", "--domain", "2"}, "--domain given twice"},
      // --opt=value and "--" as for every command.
      {{"bridge", "publish", "--domain=1", "a", "--domain=2"}, "--domain given twice"},
      {{"bridge", "publish", "--domain=233", "a"}, "--domain needs a DDS domain id"},
      {{"bridge", "publish", "--reliable=yes", "a"}, "--reliable takes no value"},
      {{"bridge", "publish", "--", "-a", "b"}, "one connection string only, got a second: b"},
      {{"bridge", "publish", "a", "--topic", "a//b"}, "is not a ROS 2 topic name"},
      {{"bridge", "publish", "a", "--topic", "a/9b"}, "is not a ROS 2 topic name"},
      {{"bridge", "publish", "a", "--as", "b"}, "unknown option --as"},
      {{"bridge", "subscribe", "corvessa/points"}, "--as LOCAL_CONNECTION is missing"},
      {{"bridge", "subscribe", "points-", "--as", "b"}, "is not a ROS 2 topic name"},
      {{"bridge", "subscribe", "t", "--as"}, "--as needs a local connection string"},
      {{"bridge", "subscribe", "t", "--as", "b", "--topic", "u"}, "unknown option --topic"},
  };
  for (const Case& test : cases) {
    ChildProcess tool = ChildProcess::Start(CORVESSA_TOOL_PATH, test.args, Options());
    EXPECT_TRUE(tool.ExitsWith(2, seconds(10))) << test.args.back();
    EXPECT_NE(tool.Stderr().find(test.reason), std::string::npos)
        << "for " << test.args.back() << ": " << tool.Stderr();
    EXPECT_NE(tool.Stderr().find("try 'corvessa bridge"), std::string::npos);
  }
}

}  // namespace
