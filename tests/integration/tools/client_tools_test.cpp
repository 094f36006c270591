// The client subcommands, the Python module and the examples as real
// processes: against a running corvessa-server on the simulated sensor, and
// against blocks that the test writes itself.
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/corvessa.hpp"
#include "framework/telvaro.h"
#include "shared/scene_points_block.h"
#include "shared/shared_memory.h"
#include "tests/helpers/child_process.h"

namespace {

using corvessa::test::ChildOptions;
using corvessa::test::ChildProcess;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// One frame of watch --json or dump --json.
struct JsonFrame {
  uint64_t timestamp = 0;
  std::string writer;
  std::string points;  // the JSON text of the points list
  std::string ids;     // the JSON text of the ids list
  bool sideAgrees = false;
};

std::optional<JsonFrame> ParseJsonFrame(const std::string& line) {
  static const std::regex pattern(
      R"re(^\{"timestamp":(\d+)(,"age_us":-?\d+)?,"flags":\d+,"writer":"(server|client)",)re"
      R"re("points":(\[(?:\[-?\d+,-?\d+,-?\d+\],?)*\]),"ids":(\[[0-9a-z,]*\]),"users":\[.*\],)re"
      R"re("side_agrees":(true|false),"writer_pid":\d+,.*\}$)re");
  std::smatch match;
  if (!std::regex_match(line, match, pattern)) return std::nullopt;
  return JsonFrame{std::stoull(match[1]), match[3], match[4], match[5], match[6] == "true"};
}

std::vector<JsonFrame> ParseJsonFrames(const std::string& text) {
  std::vector<JsonFrame> frames;
  for (const std::string& line : Lines(text)) {
    const std::optional<JsonFrame> frame = ParseJsonFrame(line);
    EXPECT_TRUE(frame.has_value()) << "not a frame: " << line;
    if (frame) frames.push_back(*frame);
  }
  return frames;
}

class ClientToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvessa-tools-XXXXXX");
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory = pattern;
    static int counter = 0;
    connection = "synthetic:seed=" + std::to_string(getpid()) + std::to_string(++counter);
  }
  void TearDown() override { std::filesystem::remove_all(directory); }

  ChildOptions Captured() const {
    ChildOptions options;
    options.captureStdout = true;
    options.captureStderr = true;
    options.env = {"TELVARO_MODULE_PATH=" CORVESSA_MODULE_DIR,
                   "TELVARO_LOG_DIR=" + (directory / "log").string(),
                   "CORVESSA_LIBRARY=" CORVESSA_LIBRARY_PATH, "PYTHONPATH=" CORVESSA_PYTHON_DIR,
                   "PYTHONDONTWRITEBYTECODE=1"};
    return options;
  }

  // python3 with the module; a sanitizer build's library needs the runtime
  // loaded first, and the interpreter's own allocations are not ours to check.
  ChildProcess Python(const std::vector<std::string>& args) {
    ChildOptions options = Captured();
    if (std::string(CORVESSA_SANITIZER_PRELOAD) != "") {
      options.env.push_back("LD_PRELOAD=" CORVESSA_SANITIZER_PRELOAD);
      options.env.push_back("ASAN_OPTIONS=detect_leaks=0");
    }
    std::vector<std::string> command = {"python3"};
    command.insert(command.end(), args.begin(), args.end());
    return ChildProcess::Start("/usr/bin/env", command, options);
  }

  // Runs a program to its end (at most `limit`) and returns its status.
  corvessa::test::ExitStatus Run(ChildProcess& child, seconds limit = seconds(60)) {
    const auto status = child.WaitFor(limit);
    EXPECT_TRUE(status.has_value()) << "still running after " << limit.count() << " s";
    return status.value_or(corvessa::test::ExitStatus{});
  }

  ChildProcess Tool(const std::vector<std::string>& args) {
    return ChildProcess::Start(CORVESSA_TOOL_PATH, args, Captured());
  }

  // corvessa-server with the log on at every severity; it ends by itself
  // after `noClientsExitMs` of serving without a client.
  ChildProcess StartServer(unsigned noClientsExitMs) {
    const std::filesystem::path settings = directory / "settings.ini";
    std::ofstream(settings) << "[Timeouts]\nNoClientsExit=" << noClientsExitMs
                            << "\nNoClientsTakeOver=100\n[Log]\nOn=1\nLevel=0\nMask=ALL\n";
    return ChildProcess::Start(CORVESSA_SERVER_PATH, {connection, settings.string()}, Captured());
  }

  std::string ServerLog() const {
    std::string log;
    if (!std::filesystem::exists(directory / "log")) return log;
    for (const auto& entry : std::filesystem::directory_iterator(directory / "log")) {
      std::ifstream file(entry.path());
      log.append(std::istreambuf_iterator<char>(file), {});
    }
    return log;
  }

  // Writes the block of `connection` under its mutex, as a server would.
  template <typename Write>
  void WriteBlock(SharedMemory& block, Write write) {
    ASSERT_EQ(xnOSLockMutex(block.mutexHandle, kBlockLockTimeoutMs), StatusOk);
    write(*block.block);
    ASSERT_EQ(xnOSUnLockMutex(block.mutexHandle), StatusOk);
  }

  std::filesystem::path directory;
  std::string connection;
};

TEST_F(ClientToolsTest, WatchShowsThirtyFramesAtThirtyFpsAndPythonReadsWhatDumpReads) {
  // A small map keeps the server at the sensor's rate on a loaded machine.
  connection += ",size=160x120";
  // The test keeps the block open, so the server's last frame stays after it ends.
  corvessa::Block keep;
  ASSERT_EQ(keep.Open(connection.c_str()), corvessa::kOk);
  ChildProcess server = StartServer(4000);
  ChildProcess watch = Tool({"watch", connection, "--json", "--frames", "30"});
  const auto watched = Run(watch);
  ASSERT_TRUE(watched.ExitedWith(0)) << watched.ToString() << watch.Stderr();

  const std::vector<JsonFrame> frames = ParseJsonFrames(watch.Stdout());
  ASSERT_EQ(frames.size(), 30u);
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_GT(frames[i].timestamp, frames[i - 1].timestamp) << i;
  }
  for (const JsonFrame& frame : frames) EXPECT_EQ(frame.writer, "server");
  const double averageMs = double(frames.back().timestamp - frames.front().timestamp) / 29e3;
  EXPECT_GT(averageMs, 30.0);  // 33.3 at 30 fps; never closer than a frame apart
  EXPECT_LT(averageMs, 70.0);  // a loaded machine may drop some frames
  // Every point is a pixel of the 160 x 120 label map, with z 0.
  static const std::regex point(R"(\[(-?\d+),(-?\d+),(-?\d+)\])");
  for (const JsonFrame& frame : frames) {
    for (std::sregex_iterator it(frame.points.begin(), frame.points.end(), point), end; it != end;
         ++it) {
      const int x = std::stoi((*it)[1]);
      const int y = std::stoi((*it)[2]);
      EXPECT_TRUE(x >= 0 && x < 160 && y >= 0 && y < 120) << frame.points;
      EXPECT_EQ((*it)[3], "0") << frame.points;
    }
    // The server describes every frame in the side object: each point has its id.
    EXPECT_TRUE(frame.sideAgrees);
    EXPECT_EQ(frame.ids.find("null"), std::string::npos) << frame.ids;
  }

  const auto served = Run(server);
  ASSERT_TRUE(served.ExitedWith(0)) << served.ToString() << server.Stdout();
  ChildProcess dump = Tool({"dump", connection, "--json"});
  ASSERT_TRUE(Run(dump).ExitedWith(0)) << dump.Stderr();
  ChildProcess python =
      Python({"-c",
              "import corvessa, json, sys\n"
              "s = corvessa.open(sys.argv[1]).read_scene()\n"
              "print(s.timestamp, 'client' if s.client_updated else 'server',\n"
              "      json.dumps([list(p) for p in s.points], separators=(',', ':')),\n"
              "      json.dumps(s.ids, separators=(',', ':')), s.side_agrees)\n",
              connection});
  ASSERT_TRUE(Run(python).ExitedWith(0)) << python.Stderr();
  const std::optional<JsonFrame> last = ParseJsonFrame(Lines(dump.Stdout()).at(0));
  ASSERT_TRUE(last.has_value()) << dump.Stdout();
  EXPECT_EQ(python.Stdout(), std::to_string(last->timestamp) + " " + last->writer + " " +
                                 last->points + " " + last->ids + " True\n");
  EXPECT_GE(last->timestamp, frames.back().timestamp);
}

TEST_F(ClientToolsTest, TakeoverPutsTheServerInStandbyAndTheServerTakesBack) {
  connection += ",size=160x120";  // two analyzers at the sensor's rate on a loaded machine
  ChildProcess server = StartServer(4000);
  ChildProcess watch = Tool({"watch", connection, "--json", "--seconds", "4.5"});
  ChildProcess takeover = Tool({"takeover", connection, "--seconds", "2"});
  const auto tookOver = Run(takeover);
  ASSERT_TRUE(tookOver.ExitedWith(0)) << tookOver.ToString() << takeover.Stderr();
  ASSERT_TRUE(Run(watch).ExitedWith(0)) << watch.Stderr();
  const auto served = Run(server);
  ASSERT_TRUE(served.ExitedWith(0)) << served.ToString() << server.Stdout();

  // The block's story: the client's frames, then the server's again, with
  // timestamps rising throughout.
  const std::vector<JsonFrame> frames = ParseJsonFrames(watch.Stdout());
  ASSERT_FALSE(frames.empty());
  size_t lastClient = frames.size();
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].writer == "client") lastClient = i;
    if (i > 0) {
      EXPECT_GT(frames[i].timestamp, frames[i - 1].timestamp) << i;
    }
  }
  ASSERT_LT(lastClient, frames.size()) << "no frame written by the client";
  EXPECT_GT(frames.size() - lastClient, 10u) << "the server's points did not resume";
  size_t clientFrames = 0;
  for (const JsonFrame& frame : frames) clientFrames += frame.writer == "client";
  EXPECT_GT(clientFrames, 15u);  // about 60 in 2 s at 30 fps

  const std::string log = ServerLog();
  const size_t standby =
      log.find("Shared memory updated by client - server doesn't run Scene Analyzer");
  ASSERT_NE(standby, std::string::npos) << log;
  const size_t takenBack = log.find("milliseconds - taking over", standby);
  EXPECT_NE(takenBack, std::string::npos) << log;
  EXPECT_NE(log.find("quitting", takenBack), std::string::npos) << log;
}

TEST_F(ClientToolsTest, ADamagedBlockIsReportedAndNotTrusted) {
  SharedMemory block;
  ASSERT_EQ(block.Init(connection.c_str()), StatusOk);
  ASSERT_EQ(block.Create(), StatusOk);
  WriteBlock(block, [](ScenePointsBlock& b) {
    b.timestamp = 1000;
    b.pointCount = 4'000'000'000u;
  });

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"dump", connection, "--json"}, {"dump", connection}}) {
    ChildProcess dump = Tool(args);
    ASSERT_TRUE(Run(dump).ExitedWith(1));
    EXPECT_EQ(dump.Stdout(), "");
    EXPECT_NE(dump.Stderr().find("damaged: pointCount 4000000000 exceeds 10"), std::string::npos)
        << dump.Stderr();
  }
  ChildProcess python = Python({"-c",
                                "import corvessa, sys\n"
                                "try:\n"
                                "    corvessa.open(sys.argv[1]).read()\n"
                                "except corvessa.DamagedBlockError:\n"
                                "    sys.exit(3)\n",
                                connection});
  EXPECT_TRUE(Run(python).ExitedWith(3)) << python.Stderr();

  // watch reports a damaged new frame and ends; damaged frames keep coming
  // until it does, so it sees one whenever it starts to wait.
  ChildProcess watch = Tool({"watch", connection, "--seconds", "30"});
  std::atomic<bool> stop{false};
  std::thread damager([&] {
    for (uint64_t timestamp = 2000; !stop.load(); timestamp += 1000) {
      WriteBlock(block, [&](ScenePointsBlock& b) { b.timestamp = timestamp; });
      std::this_thread::sleep_for(milliseconds(20));
    }
  });
  const auto watched = Run(watch);
  stop.store(true);
  damager.join();
  EXPECT_TRUE(watched.ExitedWith(1)) << watched.ToString();
  EXPECT_NE(watch.Stderr().find("is damaged at timestamp "), std::string::npos) << watch.Stderr();
  EXPECT_NE(watch.Stderr().find("pointCount 4000000000 exceeds 10"), std::string::npos);

  // The next proper publication repairs the block.
  WriteBlock(block, [](ScenePointsBlock& b) {
    b.timestamp = 3000;
    b.pointCount = 1;
    b.points[0] = {4, 5, 0};
  });
  ChildProcess dump = Tool({"dump", connection});
  ASSERT_TRUE(Run(dump).ExitedWith(0)) << dump.Stderr();
  EXPECT_EQ(dump.Stdout(), "timestamp 3000 server points 1: (4, 5, 0)\n");
}

TEST_F(ClientToolsTest, DumpOfABlockNobodyWroteSaysSo) {
  ChildProcess dump = Tool({"dump", connection});
  ASSERT_TRUE(Run(dump).ExitedWith(1));
  EXPECT_EQ(dump.Stdout(), "");
  EXPECT_NE(dump.Stderr().find("nobody has written the shared block of '" + connection + "'"),
            std::string::npos)
      << dump.Stderr();
}

// A client that knows only the block (it writes the 136 bytes, nothing
// else): every tool still shows its frames, and says where the side object
// disagrees.
TEST_F(ClientToolsTest, EveryToolWorksWithAWriterOfTheBlockAlone) {
  SharedMemory block;
  ASSERT_EQ(block.Init(connection.c_str()), StatusOk);
  ASSERT_EQ(block.Create(), StatusOk);
  const auto writeFrame = [&](uint64_t frame) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    WriteBlock(block, [&](ScenePointsBlock& b) {
      b.timestamp = uint64_t(now.tv_sec) * 1'000'000 + uint64_t(now.tv_nsec) / 1000;
      b.pointCount = 1;
      b.points[0] = {int32_t(frame % 600), 100, 0};
      b.flags = kClientUpdatedFlag;
    });
  };
  writeFrame(0);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (uint64_t frame = 1; !stop.load(); ++frame) {
      std::this_thread::sleep_for(milliseconds(20));
      writeFrame(frame);
    }
  });
  ChildProcess dump = Tool({"dump", connection});
  ChildProcess view = Tool({"watch", connection, "--view", "--frames", "5"});
  ChildProcess stats = Tool({"watch", connection, "--stats", "--seconds", "1.5"});
  ChildProcess list = Tool({"list", "--json"});
  ChildProcess interrupted = Tool({"watch", connection, "--json"});
  std::this_thread::sleep_for(milliseconds(800));
  interrupted.Kill(SIGINT);
  for (ChildProcess* tool : {&dump, &view, &stats, &list, &interrupted}) {
    const auto status = Run(*tool);
    EXPECT_TRUE(status.ExitedWith(0)) << status.ToString() << tool->Stderr();
  }
  stop.store(true);
  writer.join();

  EXPECT_NE(dump.Stdout().find("client points 1: ("), std::string::npos) << dump.Stdout();
  EXPECT_NE(dump.Stderr().find("the side object does not describe this frame"), std::string::npos);
  // Not a terminal: --view falls back to a line per frame, ids unknown.
  const std::vector<std::string> lines = Lines(view.Stdout());
  ASSERT_EQ(lines.size(), 5u) << view.Stdout();
  for (const std::string& line : lines) {
    EXPECT_NE(line.find(" client points 1: ("), std::string::npos) << line;
    EXPECT_EQ(line.find('#'), std::string::npos) << line;
  }
  EXPECT_NE(view.Stderr().find("corvessa watch: frames 5, "), std::string::npos) << view.Stderr();
  EXPECT_NE(stats.Stdout().find(" gaps over 1.5 periods, age p50 "), std::string::npos)
      << stats.Stdout();
  EXPECT_NE(list.Stdout().find("{\"connection\":\"" + connection + "\",\"hashed_name\":false,"
                               "\"writer\":\"client\",\"pid\":0,"),
            std::string::npos)
      << list.Stdout();
  // Ctrl-C ends an unbounded watch with its summary; standard output keeps
  // only frames.
  EXPECT_NE(interrupted.Stderr().find("corvessa watch: frames "), std::string::npos)
      << interrupted.Stderr();
  for (const JsonFrame& frame : ParseJsonFrames(interrupted.Stdout())) {
    EXPECT_FALSE(frame.sideAgrees);
    EXPECT_EQ(frame.ids, "[null]");
  }
}

TEST_F(ClientToolsTest, ListShowsTheServerWithItsPidModeAndRate) {
  ChildProcess server = StartServer(3000);
  corvessa::Block block;
  ASSERT_EQ(block.Open(connection.c_str()), corvessa::kOk);
  corvessa::Scene scene{};
  ASSERT_EQ(block.WaitScene(0, 10'000, scene), corvessa::kOk);
  std::this_thread::sleep_for(milliseconds(300));  // a few frames for the rate
  ChildProcess list = Tool({"list"});
  ASSERT_TRUE(Run(list).ExitedWith(0)) << list.Stderr();
  std::string row;
  for (const std::string& line : Lines(list.Stdout())) {
    if (line.rfind(connection + " ", 0) == 0) row = line;
  }
  static const std::regex pattern(R"(^\S+ +server (\d+) +serving +(\d+\.\d) +\d+ ms +live$)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(row, match, pattern)) << list.Stdout();
  EXPECT_EQ(std::stoi(match[1]), server.Pid());
  EXPECT_GT(std::stod(match[2]), 10.0);
  ASSERT_TRUE(Run(server).ExitedWith(0));
}

TEST_F(ClientToolsTest, WatchWithoutAServerFailsAfterItsSilenceLimit) {
  ChildProcess watch = Tool({"watch", connection});
  const auto watched = Run(watch);
  EXPECT_TRUE(watched.ExitedWith(1)) << watched.ToString();
  EXPECT_NE(watch.Stderr().find("no frame was published on the shared block of '" + connection),
            std::string::npos)
      << watch.Stderr();
}

TEST_F(ClientToolsTest, EveryCommandHasHelpAndRefusesBadUsage) {
  for (const char* command : {"dump", "watch", "takeover"}) {
    SCOPED_TRACE(command);
    ChildProcess help = Tool({command, "--help"});
    ASSERT_TRUE(Run(help).ExitedWith(0));
    EXPECT_EQ(help.Stdout().rfind(std::string("Usage: corvessa ") + command + " CONNECTION", 0), 0u)
        << help.Stdout();
  }
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"dump"}, "the connection string is missing"},
      {{"dump", "a", "b"}, "one connection string only"},
      {{"dump", "a", "--frames", "3"}, "unknown option --frames"},
      {{"watch", "a", "--frames", "0"}, "--frames needs a whole number"},
      {{"watch", "a", "--frames"}, "--frames needs a whole number"},
      {{"watch", "a", "--seconds", "soon"}, "--seconds needs a number"},
      {{"watch", "a", "--json", "--json"}, "--json given twice"},
      {{"watch", "a", "--view", "--stats"}, "--json, --view and --stats exclude each other"},
      {{"list", "a"}, "unknown argument a"},
      {{"list", "--json", "--json"}, "--json given twice"},
      {{"takeover", "a", "--json"}, "unknown option --json"},
      {{"takeover", "a", "--seconds", "-1"}, "--seconds needs a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    ChildProcess tool = Tool(c.args);
    ASSERT_TRUE(Run(tool).ExitedWith(2)) << tool.Stderr();
    EXPECT_NE(tool.Stderr().find(c.error), std::string::npos) << tool.Stderr();
    EXPECT_NE(tool.Stderr().find("Usage: corvessa " + c.args[0]), std::string::npos);
  }
}

TEST_F(ClientToolsTest, TakeoverOfASensorThatCannotBeOpenedFails) {
  ChildProcess takeover = Tool({"takeover", "synthetic:no-such-key=1", "--seconds", "1"});
  ASSERT_TRUE(Run(takeover).ExitedWith(1));
  EXPECT_NE(takeover.Stderr().find("opening the sensor 'synthetic:no-such-key=1' failed"),
            std::string::npos)
      << takeover.Stderr();
}

// The README's client examples read three frames that the test publishes.
TEST_F(ClientToolsTest, TheExamplesReadTheFramesAsTheyCome) {
  SharedMemory block;
  ASSERT_EQ(block.Init(connection.c_str()), StatusOk);
  ASSERT_EQ(block.Create(), StatusOk);
  std::atomic<bool> stop{false};
  std::thread publisher([&] {
    for (int32_t frame = 1; !stop.load(); ++frame) {
      WriteBlock(block, [&](ScenePointsBlock& b) {
        b.timestamp = uint64_t(frame) * 1000;
        b.pointCount = 2;
        b.points[0] = {frame, 2 * frame, 0};
        b.points[1] = {-frame, 7, 0};
      });
      std::this_thread::sleep_for(milliseconds(20));
    }
  });
  ChildProcess cpp = ChildProcess::Start(CORVESSA_EXAMPLE_PATH, {connection}, Captured());
  ChildProcess python = Python({CORVESSA_PYTHON_DIR "/examples/read_points.py", connection});
  const auto cppStatus = Run(cpp);
  const auto pythonStatus = Run(python);
  stop.store(true);
  publisher.join();
  ASSERT_TRUE(cppStatus.ExitedWith(0)) << cpp.Stderr();
  ASSERT_TRUE(pythonStatus.ExitedWith(0)) << python.Stderr();

  const std::regex cppLine(R"(^(\d+)000: \((\d+), (\d+)\) \(-(\d+), 7\)$)");
  const std::regex pythonLine(R"(^(\d+)000 \[\((\d+), (\d+), 0\), \(-(\d+), 7, 0\)\]$)");
  for (const auto& [output, pattern] :
       {std::pair{cpp.Stdout(), cppLine}, std::pair{python.Stdout(), pythonLine}}) {
    const std::vector<std::string> lines = Lines(output);
    ASSERT_EQ(lines.size(), 3u) << output;
    long previous = 0;
    for (const std::string& line : lines) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(line, match, pattern)) << line;
      const long frame = std::stol(match[1]);
      EXPECT_GT(frame, previous);
      EXPECT_EQ(std::stol(match[2]), frame);
      EXPECT_EQ(std::stol(match[3]), 2 * frame);
      EXPECT_EQ(std::stol(match[4]), frame);
      previous = frame;
    }
  }
}

}  // namespace
