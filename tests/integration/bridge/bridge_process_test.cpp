// corvessa bridge as real processes on real DDS. Across two network
// namespaces joined by a veth pair: corvessa-server and bridge publish on one
// side, bridge subscribe and the readers of the mirror on the other. On one
// machine: the claim on a local name and the command line.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/corvessa.hpp"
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

// One frame of watch --json: the timestamp and everything else as text.
using Frames = std::map<uint64_t, std::string>;

Frames ParseWatchFrames(const std::string& text) {
  static const std::regex pattern(R"re(^\{"timestamp":(\d+),"age_us":-?\d+,(.*)\}$)re");
  Frames frames;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, pattern)) << "not a frame: " << line;
    if (!match.empty()) frames[std::stoull(match[1])] = match[2];
  }
  return frames;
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

// SIGTERM ends a bridge with exit 0 and its closing line.
void ExpectEndsCleanlyOnSigterm(ChildProcess& bridge, const char* name) {
  bridge.Kill(SIGTERM);
  EXPECT_TRUE(bridge.ExitsWith(0, seconds(10)))
      << name << " did not end with 0 on SIGTERM; stderr: " << bridge.Stderr();
  EXPECT_NE(bridge.Stdout().find("; stopped"), std::string::npos) << bridge.Stdout();
}

// A domain of this test process's own, so that bridges of tests run at the
// same time on this machine never meet.
std::string TestDomain() { return std::to_string(getpid() % 200 + 1); }

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() : mirrorNames_(UniqueName()) {
    static int counter = 0;
    source = "synthetic:seed=" + std::to_string(getpid()) + std::to_string(++counter);
    mirror = mirrorNames_.Token() + "-mirror";
  }

  // Tool and server runs with the module and a log folder of their own;
  // `cyclone` is the DDS configuration, if any.
  ChildOptions Options(const std::string& cyclone = {}) const {
    ChildOptions options;
    options.captureStdout = true;
    options.captureStderr = true;
    options.env = {"TELVARO_MODULE_PATH=" CORVESSA_MODULE_DIR,
                   "TELVARO_LOG_DIR=" + std::string(::testing::TempDir()) + "/bridge-log"};
    if (!cyclone.empty()) options.env.push_back("CYCLONEDDS_URI=" + cyclone);
    return options;
  }

  std::vector<std::string> Subscribe(const std::string& local) const {
    return {"bridge", "subscribe", "corvessa/points", "--as", local, "--domain", TestDomain()};
  }

  ShmCleanup mirrorNames_;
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

  // The server (it ends by itself only after ten minutes without a client)
  // and the publisher, in the source's namespace.
  void StartSource() {
    server = Run(kSource, CORVESSA_SERVER_PATH, {source, SettingsFile()});
    ASSERT_TRUE(server.Started());
    publisher = Tool(kSource, {"bridge", "publish", source, "--domain", TestDomain()});
    ASSERT_TRUE(WaitForOutput(publisher, "publishing", seconds(10))) << publisher.Stderr();
  }
  void StartSubscriber() {
    subscriber = Tool(kMirror, Subscribe(mirror));
    ASSERT_TRUE(WaitForOutput(subscriber, "into '" + mirror + "'", seconds(10)))
        << subscriber.Stderr();
  }

  std::string SettingsFile() const {
    const std::string path = std::string(::testing::TempDir()) + "/bridge-" +
                             std::to_string(getpid()) + ".ini";
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file != nullptr) {
      std::fputs("[Timeouts]\nNoClientsExit=600000\n", file);
      std::fclose(file);
    }
    return path;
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

TEST_F(BridgeAcrossNamespacesTest, SubscriberStartedFirstMirrorsTheFramesALocalReaderSees) {
  StartSubscriber();
  StartSource();
  // Both readers from the mirror's first frame on, so their windows overlap.
  Newer(mirror, 0, 10'000);
  ChildProcess local = Tool(kSource, {"watch", source, "--json", "--frames", "60"});
  ChildProcess remote = Tool(kMirror, {"watch", mirror, "--json", "--frames", "60"});
  ASSERT_TRUE(local.ExitsWith(0, seconds(30))) << local.Stderr();
  ASSERT_TRUE(remote.ExitsWith(0, seconds(30))) << remote.Stderr();

  const Frames localFrames = ParseWatchFrames(local.Stdout());
  const Frames remoteFrames = ParseWatchFrames(remote.Stdout());
  ASSERT_EQ(remoteFrames.size(), 60u);
  size_t shared = 0;
  for (const auto& [timestamp, frame] : remoteFrames) {
    // Within the local reader's window every mirrored frame is one it saw.
    if (timestamp < localFrames.begin()->first || timestamp > localFrames.rbegin()->first) {
      continue;
    }
    const auto found = localFrames.find(timestamp);
    ASSERT_NE(found, localFrames.end()) << "the mirror has a frame at " << timestamp
                                        << " that the source never had";
    EXPECT_EQ(frame, found->second) << "at timestamp " << timestamp;
    ++shared;
  }
  EXPECT_GE(shared, 30u) << "the readers' windows hardly overlap";
  EXPECT_NE(localFrames.begin()->second.find("\"writer\":\"server\""), std::string::npos);

  ExpectEndsCleanlyOnSigterm(publisher, "bridge publish");
  ExpectEndsCleanlyOnSigterm(subscriber, "bridge subscribe");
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
  ExpectEndsCleanlyOnSigterm(publisher, "bridge publish");
  ExpectEndsCleanlyOnSigterm(subscriber, "bridge subscribe");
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
  ExpectEndsCleanlyOnSigterm(other, "a mirror on another name");

  first.Kill(SIGKILL);
  ASSERT_TRUE(first.WaitFor(seconds(10)));
  ChildProcess next = ChildProcess::Start(CORVESSA_TOOL_PATH, Subscribe(mirror), Options());
  EXPECT_TRUE(WaitForOutput(next, "into '" + mirror + "'", seconds(10)))
      << "the claim of a killed mirror stayed: " << next.Stderr();
  ExpectEndsCleanlyOnSigterm(next, "the mirror after a killed one");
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
