// The client subcommands, the Python module and the examples as real
// processes: against a running corvessa-server on the simulated sensor, and
// against blocks that the test writes itself.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client/corvessa.hpp"
#include "framework/telvaro.h"
#include "shared/scene_points_block.h"
#include "shared/shared_memory.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/text_lines.h"

namespace {

using corvessa::test::ChildOptions;
using corvessa::test::ChildProcess;
using corvessa::test::TextLines;
using std::chrono::milliseconds;
using std::chrono::seconds;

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
  for (const std::string& line : TextLines(text)) {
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
  // after `noClientsExitMs` of serving without a client, and takes back once
  // the block is `noClientsTakeOverMs` older than its frames.
  ChildProcess StartServer(unsigned noClientsExitMs, unsigned noClientsTakeOverMs = 100) {
    const std::filesystem::path settings = directory / "settings.ini";
    std::ofstream(settings) << "[Timeouts]\nNoClientsExit=" << noClientsExitMs
                            << "\nNoClientsTakeOver=" << noClientsTakeOverMs
                            << "\n[Log]\nOn=1\nLevel=0\nMask=ALL\n";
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
  const std::optional<JsonFrame> last = ParseJsonFrame(TextLines(dump.Stdout()).at(0));
  ASSERT_TRUE(last.has_value()) << dump.Stdout();
  EXPECT_EQ(python.Stdout(), std::to_string(last->timestamp) + " " + last->writer + " " +
                                 last->points + " " + last->ids + " True\n");
  EXPECT_GE(last->timestamp, frames.back().timestamp);
}

// --every 3 prints every third new frame: never two lines closer than three
// frame periods (33.3 ms at 30 fps), however loaded the machine.
TEST_F(ClientToolsTest, WatchEveryNthFrame) {
  connection += ",size=160x120";
  ChildProcess server = StartServer(3000);
  ChildProcess watch = Tool({"watch", connection, "--json", "--every=3", "--frames=5"});
  const auto watched = Run(watch);
  ASSERT_TRUE(watched.ExitedWith(0)) << watched.ToString() << watch.Stderr();
  const std::vector<JsonFrame> frames = ParseJsonFrames(watch.Stdout());
  ASSERT_EQ(frames.size(), 5u);
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_GE(frames[i].timestamp - frames[i - 1].timestamp, 3 * 33'333u) << i;
  }
  ASSERT_TRUE(Run(server).ExitedWith(0)) << server.Stdout();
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

// The points of a frame's JSON list, in the block's order (by label).
std::vector<std::pair<int, int>> Points(const std::string& json) {
  static const std::regex point(R"(\[(-?\d+),(-?\d+),(-?\d+)\])");
  std::vector<std::pair<int, int>> points;
  for (std::sregex_iterator it(json.begin(), json.end(), point), end; it != end; ++it) {
    points.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
  }
  return points;
}

int SquaredDistance(std::pair<int, int> a, std::pair<int, int> b) {
  return (a.first - b.first) * (a.first - b.first) + (a.second - b.second) * (a.second - b.second);
}

// Whether the users of `before` are in the same order in `after`: pairing
// them by index moves them least in total of all pairings. Only asked of
// frames whose users stand far enough apart that nobody could have crossed
// in between; nullopt otherwise.
std::optional<bool> SameOrder(const std::vector<std::pair<int, int>>& before,
                              const std::vector<std::pair<int, int>>& after) {
  constexpr int kApart = 40 * 40;  // pixels of the 320 x 240 map, squared
  if (before.size() < 2 || before.size() != after.size()) return std::nullopt;
  for (const auto* frame : {&before, &after}) {
    for (size_t i = 0; i < frame->size(); ++i) {
      for (size_t j = i + 1; j < frame->size(); ++j) {
        if (SquaredDistance((*frame)[i], (*frame)[j]) < kApart) return std::nullopt;
      }
    }
  }
  std::vector<size_t> pairing(before.size());
  std::iota(pairing.begin(), pairing.end(), 0);
  const auto moved = [&] {
    double total = 0;
    for (size_t i = 0; i < before.size(); ++i) {
      total += std::sqrt(double(SquaredDistance(before[i], after[pairing[i]])));
    }
    return total;
  };
  const double byIndex = moved();
  while (std::next_permutation(pairing.begin(), pairing.end())) {
    if (moved() < byIndex) return false;
  }
  return true;
}

// watch --json's frames as its output comes, to wait on what the block shows.
class WatchedFrames {
 public:
  explicit WatchedFrames(ChildProcess& watch) : watch_(watch) {}

  // Reads watch's output until its last `count` frames are all by `writer`
  // and newer than `after`; false when watch ends or `limit` passes first.
  bool UntilRunOf(const std::string& writer, size_t count, uint64_t after = 0,
                  seconds limit = seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (TrailingRun(writer, after) < count) {
      if (std::chrono::steady_clock::now() >= deadline || watch_.WaitFor(milliseconds(20))) {
        return false;
      }
      Parse();
    }
    return true;
  }

  // Reads watch's output until `child` ends, at most `limit`; its status.
  std::optional<corvessa::test::ExitStatus> UntilEnd(ChildProcess& child,
                                                     seconds limit = seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::optional<corvessa::test::ExitStatus> status;
    while (!(status = child.WaitFor(milliseconds(10))) &&
           std::chrono::steady_clock::now() < deadline) {
      watch_.WaitFor(milliseconds(10));
    }
    Parse();
    return status;
  }

  // Every frame so far; all of them once watch has ended.
  const std::vector<JsonFrame>& Frames() {
    Parse();
    return frames_;
  }

 private:
  size_t TrailingRun(const std::string& writer, uint64_t after) const {
    size_t run = 0;
    for (auto frame = frames_.rbegin();
         frame != frames_.rend() && frame->writer == writer && frame->timestamp > after; ++frame) {
      ++run;
    }
    return run;
  }

  // The lines completed since the last call.
  void Parse() {
    const std::string& text = watch_.Stdout();
    for (size_t end; (end = text.find('\n', parsed_)) != std::string::npos; parsed_ = end + 1) {
      const std::string line = text.substr(parsed_, end - parsed_);
      const std::optional<JsonFrame> frame = ParseJsonFrame(line);
      EXPECT_TRUE(frame.has_value()) << "not a frame: " << line;
      if (frame) frames_.push_back(*frame);
    }
  }

  ChildProcess& watch_;
  size_t parsed_ = 0;
  std::vector<JsonFrame> frames_;
};

// Server and takeover in turn, three times, while watch records the block; the
// users' order is compared across each hand-over in the directions asked
// ("server to client", "client to server"). Each turn lasts until watch has
// shown enough of its frames, however long a loaded machine takes for them.
// Here a fresh analyzer puts the users in the order the server's did, so the
// order kept says nothing of a takeover that ignored the block; the test of
// a reversed block below does.
class HandOverOrderTest : public ClientToolsTest {
 protected:
  // The first frame after a hand-over may come before the new writer's
  // analyzer has every user again; it has them within this many frames.
  static constexpr size_t kSettleFrames = 5;
  // A turn: the settling frames, then enough for the last one to show everyone.
  static constexpr size_t kTurnFrames = 4 * kSettleFrames;
  // The server takes back once the block is this much older than its frames:
  // far beyond any stall of a takeover on a loaded machine, which would hand
  // back in the middle of its turn.
  static constexpr unsigned kTakeBackMs = 2000;

  // A takeover's turn: from its start until watch has shown kTurnFrames of
  // its frames (those newer than `after`), then a stop signal, on which it
  // hands back.
  void TakeoverTurn(WatchedFrames& watched, uint64_t after = 0) {
    ChildProcess takeover = Tool({"takeover", connection, "--seconds", "600"});
    ASSERT_TRUE(watched.UntilRunOf("client", kTurnFrames, after)) << takeover.Stderr();
    takeover.Kill(SIGINT);
    const auto ended = watched.UntilEnd(takeover);
    ASSERT_TRUE(ended.has_value() && ended->ExitedWith(0))
        << (ended ? ended->ToString() : "still running") << takeover.Stderr();
  }

  void ExpectSameOrderAcross(const std::set<std::string>& directions) {
    // Nobody crosses: people who stand still from the first frame. Should a
    // hand-over still find fewer than two users in view, another seed gives
    // other sensor noise.
    constexpr int kScenes = 4;
    constexpr int kRounds = 3;
    const std::string base = connection;
    std::set<std::string> checked;
    for (int scene = 0; scene < kScenes && checked != directions; ++scene) {
      connection = base + std::to_string(scene) + ",scene=still,size=320x240";
      SCOPED_TRACE(connection);
      ChildProcess server = StartServer(600'000, kTakeBackMs);  // until a signal ends it
      ChildProcess watch = Tool({"watch", connection, "--json"});
      WatchedFrames watched(watch);
      std::vector<std::string> expected;
      for (int round = 0; round < kRounds; ++round) {
        expected.insert(expected.end(), {"server to client", "client to server"});
        ASSERT_TRUE(watched.UntilRunOf("server", kTurnFrames)) << watch.Stderr();
        TakeoverTurn(watched);
      }
      ASSERT_TRUE(watched.UntilRunOf("server", kTurnFrames)) << watch.Stderr();
      server.Kill(SIGTERM);
      const auto served = watched.UntilEnd(server);
      ASSERT_TRUE(served.has_value() && served->ExitedWith(0)) << server.Stdout();
      watch.Kill(SIGINT);
      ASSERT_TRUE(Run(watch).ExitedWith(0)) << watch.Stderr();

      const std::vector<JsonFrame>& frames = watched.Frames();
      std::vector<std::string> handOvers;
      for (size_t i = 1; i < frames.size(); ++i) {
        if (frames[i].writer == frames[i - 1].writer) continue;
        const std::string handOver = frames[i - 1].writer + " to " + frames[i].writer;
        handOvers.push_back(handOver);
        if (!directions.contains(handOver)) continue;
        SCOPED_TRACE(handOver);
        if (ExpectSameOrderSoonAfter(frames, i)) checked.insert(handOver);
      }
      EXPECT_EQ(handOvers, expected);
    }
    EXPECT_EQ(checked, directions)
        << "no hand-over in some direction had two users apart in " << kScenes << " scenes";
  }

  // Expects the users of frame `first - 1` in their order in the first of the
  // settling frames from `first` on where it can be told (SameOrder); false
  // when it cannot in any of them.
  static bool ExpectSameOrderSoonAfter(const std::vector<JsonFrame>& frames, size_t first) {
    const std::vector<std::pair<int, int>> before = Points(frames[first - 1].points);
    for (size_t k = first; k < std::min(frames.size(), first + kSettleFrames); ++k) {
      const std::optional<bool> same = SameOrder(before, Points(frames[k].points));
      if (!same) continue;
      EXPECT_TRUE(*same) << frames[first - 1].points << " at " << frames[first - 1].timestamp
                         << " then " << frames[k].points << " at " << frames[k].timestamp;
      return true;
    }
    return false;
  }
};

TEST_F(HandOverOrderTest, TheServerTakesBackWithTheUsersInTheirOrder) {
  ExpectSameOrderAcross({"client to server"});
}

TEST_F(HandOverOrderTest, UsersKeepTheirOrderAcrossEachHandOver) {
  ExpectSameOrderAcross({"server to client", "client to server"});
}

// A takeover's analyzer starts from the users in the block: given their points
// in the reverse of the order its own analysis puts them in (as a writer that
// labelled them otherwise would leave them), its frames keep the block's order.
TEST_F(HandOverOrderTest, TakeoverStartsFromTheUsersInTheBlock) {
  constexpr int kScenes = 4;  // as above, should a scene show fewer than two users apart
  const std::string base = connection;
  bool checked = false;
  for (int scene = 0; scene < kScenes && !checked; ++scene) {
    connection = base + std::to_string(scene) + ",scene=still,size=320x240";
    SCOPED_TRACE(connection);
    corvessa::Block block;  // kept open, so that the block stays between the takeovers
    ASSERT_EQ(block.Open(connection.c_str()), corvessa::kOk);
    ChildProcess watch = Tool({"watch", connection, "--json"});
    WatchedFrames watched(watch);
    TakeoverTurn(watched);  // from an empty block: its own order
    if (HasFatalFailure()) return;
    // The users the takeover left in the block, reversed, then the frames of
    // the second takeover.
    corvessa::Snapshot left{};
    ASSERT_EQ(block.Read(left), corvessa::kOk);
    std::vector<corvessa::Point> reversed(left.points, left.points + left.pointCount);
    std::reverse(reversed.begin(), reversed.end());
    std::string points;
    for (const corvessa::Point& point : reversed) {
      points += std::string(points.empty() ? "[[" : ",[") + std::to_string(point.x) + "," +
                std::to_string(point.y) + ",0]";
    }
    const uint64_t publishedAt = left.timestamp + 1;
    std::vector<JsonFrame> frames(1);
    frames.front().timestamp = publishedAt;
    frames.front().points = points.empty() ? "[]" : points + "]";
    ASSERT_EQ(block.Publish(publishedAt, reversed), corvessa::kOk);
    TakeoverTurn(watched, publishedAt);
    if (HasFatalFailure()) return;
    watch.Kill(SIGINT);
    ASSERT_TRUE(Run(watch).ExitedWith(0)) << watch.Stderr();
    for (const JsonFrame& frame : watched.Frames()) {
      if (frame.timestamp > publishedAt) frames.push_back(frame);
    }
    checked = frames.size() > 1 && ExpectSameOrderSoonAfter(frames, 1);
  }
  EXPECT_TRUE(checked) << "no takeover had two users apart in " << kScenes << " scenes";
}

// A number field of corvessa evaluate's JSON, after the text `after`.
double JsonField(const std::string& json, const std::string& after, const std::string& field) {
  const size_t start = json.find(after);
  if (start == std::string::npos) return -1e9;
  const std::regex pattern("\"" + field + "\":(-?[0-9.]+)");
  std::smatch match;
  const std::string rest = json.substr(start);
  if (!std::regex_search(rest, match, pattern)) return -1e9;
  return std::stod(match[1]);
}

TEST_F(ClientToolsTest, EvaluateScoresTheModuleAndTheBaselineOnAScriptToItsEnd) {
  // evaluate opens no shared block, so a fixed script may be shared by tests.
  const std::string room = "synthetic:scene=child,size=160x120";
  ChildProcess json = Tool({"evaluate", room, "--baseline", "--json"});
  ASSERT_TRUE(Run(json).ExitedWith(0)) << json.Stderr();
  const std::string out = json.Stdout();
  // The script ends by itself, every frame delivered.
  const double frames = JsonField(out, "\"sources\"", "frames");
  EXPECT_GE(frames, 300) << out;
  EXPECT_LE(frames, 900) << out;
  const double personFrames = JsonField(out, "\"module\"", "person_frames");
  EXPECT_GE(personFrames, frames) << out;  // an adult and a child, in view most of the time
  EXPECT_LE(personFrames, 2 * frames) << out;
  EXPECT_EQ(JsonField(out, "\"module\"", "persons"), 2) << out;
  // Bounds the module meets now (0.99 and 0.97); a regression falls below them.
  EXPECT_GE(JsonField(out, "\"module\"", "mota"), 0.9) << out;
  EXPECT_GE(JsonField(out, "\"module\"", "mean_iou"), 0.9) << out;
  EXPECT_LE(JsonField(out, "\"module\"", "mean_iou"), 1.0) << out;
  // The baseline learns its background for 30 frames and misses everyone meanwhile.
  EXPECT_GE(JsonField(out, "\"baseline\"", "misses"), 30) << out;
  EXPECT_EQ(JsonField(out, "\"baseline\"", "person_frames"), personFrames) << out;
  // The child walks past in front of the adult once; crossings come from the
  // truth, the same for both analyzers.
  EXPECT_EQ(JsonField(out, "\"module\"", "crossings"), 1) << out;
  EXPECT_EQ(JsonField(out, "\"baseline\"", "crossings"), 1) << out;

  // A recording of the script scores the same as the script; it gets free
  // pace too, so no frame is dropped.
  const std::string recording = (directory / "child.rec").string();
  ChildProcess record = Tool({"record", room + ",pace=free", recording, "--frames", "60"});
  ASSERT_TRUE(Run(record).ExitedWith(0)) << record.Stderr();
  ChildProcess live = Tool({"evaluate", room, "--baseline", "--json", "--frames", "60"});
  ChildProcess replayed = Tool({"evaluate", "file:" + recording, "--baseline", "--json"});
  ASSERT_TRUE(Run(live).ExitedWith(0)) << live.Stderr();
  ASSERT_TRUE(Run(replayed).ExitedWith(0)) << replayed.Stderr();
  const auto scores = [](const std::string& text) { return text.substr(text.find(",\"width\"")); };
  EXPECT_EQ(scores(replayed.Stdout()), scores(live.Stdout()));

  ChildProcess table = Tool({"evaluate", room, room, "--frames", "40"});
  ASSERT_TRUE(Run(table).ExitedWith(0)) << table.Stderr();
  const std::vector<std::string> lines = TextLines(table.Stdout());
  ASSERT_EQ(lines.size(), 5u) << table.Stdout();  // groups, header, two sources, total
  EXPECT_EQ(lines[1].rfind("source ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind(room + " ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[4].rfind("total ", 0), 0u) << lines[4];
  // One source twice: the total has twice the frames.
  EXPECT_NE(lines[4].find(" 80 "), std::string::npos) << lines[4];

  ChildProcess bad = Tool({"evaluate", room, "synthetic:no-such-key=1", "--frames", "5"});
  ASSERT_TRUE(Run(bad).ExitedWith(1));
  EXPECT_NE(bad.Stderr().find("opening the sensor 'synthetic:no-such-key=1,pace=free' failed"),
            std::string::npos)
      << bad.Stderr();
  EXPECT_EQ(bad.Stdout().find("total"), std::string::npos) << "no table after a failure";
}

// A stop signal ends a take-over as its time limit does: it hands back and
// exits with status 0.
TEST_F(ClientToolsTest, AStopSignalEndsTakeoverAsItsTimeLimitDoes) {
  const std::string base = connection + ",size=160x120";
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string name = std::string("SIG") + sigabbrev_np(signal);
    SCOPED_TRACE(name);
    connection = base + ",fps=" + std::to_string(20 + signal);  // a block of its own
    corvessa::Block block;
    ASSERT_EQ(block.Open(connection.c_str()), corvessa::kOk);
    ChildProcess takeover = Tool({"takeover", connection, "--seconds", "600"});
    corvessa::Snapshot frame{};
    ASSERT_EQ(block.WaitNewer(0, 30'000, frame), corvessa::kOk) << takeover.Stderr();
    EXPECT_NE(frame.flags & kClientUpdatedFlag, 0u);
    takeover.Kill(signal);
    const auto stopped = Run(takeover, seconds(30));
    EXPECT_TRUE(stopped.ExitedWith(0)) << stopped.ToString() << takeover.Stderr();
    EXPECT_NE(takeover.Stdout().find("corvessa takeover: " + name + " received\n"),
              std::string::npos)
        << takeover.Stdout();
    EXPECT_NE(takeover.Stdout().find("; handing back\n"), std::string::npos) << takeover.Stdout();
  }
}

// A stop signal ends a recording as a limit does: a whole file, status 0,
// which replays.
TEST_F(ClientToolsTest, AStopSignalEndsARecordingWithAWholeFile) {
  const std::string recording = (directory / "stopped.cvr").string();
  ChildProcess record = Tool({"record", connection + ",size=64x48", recording});
  const auto deadline = std::chrono::steady_clock::now() + seconds(30);
  while (!(std::filesystem::exists(recording) && std::filesystem::file_size(recording) > 0) &&
         std::chrono::steady_clock::now() < deadline && !record.WaitFor(milliseconds(0))) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  record.Kill(SIGINT);
  const auto stopped = Run(record, seconds(30));
  ASSERT_TRUE(stopped.ExitedWith(0)) << stopped.ToString() << record.Stderr();
  ChildProcess replay = Tool({"record", "file:" + recording + ",pace=free",
                              (directory / "copy.cvr").string(), "--frames", "1"});
  const auto replayed = Run(replay);
  EXPECT_TRUE(replayed.ExitedWith(0)) << replayed.ToString() << replay.Stderr();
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
  const std::vector<std::string> lines = TextLines(view.Stdout());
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
  for (const std::string& line : TextLines(list.Stdout())) {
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
  for (const char* command : {"dump", "watch", "takeover", "evaluate"}) {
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
      {{"watch", "a", "--frames=0"}, "--frames needs a whole number"},
      {{"watch", "a", "--every", "0"}, "--every needs a whole number"},
      {{"watch", "--", "-a", "b"}, "one connection string only, got a second: b"},
      {{"dump", "a", "-x"}, "unknown option -x"},
      {{"dump", "a", "--every=2"}, "unknown option --every"},
      {{"watch", "a", "--json=1"}, "--json takes no value"},
      {{"evaluate", "a", "--frames=0"}, "--frames needs a whole number"},
      {{"evaluate", "a", "--baseline=yes"}, "--baseline takes no value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    ChildProcess tool = Tool(c.args);
    ASSERT_TRUE(Run(tool).ExitedWith(2)) << tool.Stderr();
    EXPECT_NE(tool.Stderr().find(c.error), std::string::npos) << tool.Stderr();
    // One line, pointing at the command's help.
    EXPECT_EQ(tool.Stderr().find('\n'), tool.Stderr().size() - 1) << tool.Stderr();
    EXPECT_NE(tool.Stderr().find("try 'corvessa " + c.args[0] + " --help'"), std::string::npos);
  }
}

// --version on both programs; help for the server and for every command.
TEST_F(ClientToolsTest, VersionAndHelpOfEveryProgram) {
  for (const char* program : {CORVESSA_TOOL_PATH, CORVESSA_SERVER_PATH}) {
    ChildProcess version = ChildProcess::Start(program, {"--version"}, Captured());
    ASSERT_TRUE(Run(version).ExitedWith(0)) << program;
    const std::string name = std::filesystem::path(program).filename().string();
    EXPECT_EQ(version.Stdout(), name + " " CORVESSA_VERSION_TEXT "\n");
  }
  ChildProcess serverHelp = ChildProcess::Start(CORVESSA_SERVER_PATH, {"--help"}, Captured());
  ASSERT_TRUE(Run(serverHelp).ExitedWith(0));
  EXPECT_EQ(serverHelp.Stdout().rfind(
                "Usage: corvessa-server <USBHost> [<Configuration directory>]\n", 0),
            0u);
  // Every command the top-level help lists, so a new one is held to it too.
  ChildProcess topHelp = Tool({"help"});
  ASSERT_TRUE(Run(topHelp).ExitedWith(0));
  std::vector<std::string> commands;
  static const std::regex listed(R"(^  ([a-z]+) )");
  for (const std::string& line : TextLines(topHelp.Stdout())) {
    std::smatch match;
    if (std::regex_search(line, match, listed)) commands.push_back(match[1]);
  }
  ASSERT_GE(commands.size(), 5u) << topHelp.Stdout();
  for (const std::string& command : commands) {
    ChildProcess viaHelp = Tool({"help", command});
    ChildProcess viaOption = Tool({command, "--help"});
    ASSERT_TRUE(Run(viaHelp).ExitedWith(0)) << command;
    ASSERT_TRUE(Run(viaOption).ExitedWith(0)) << command;
    EXPECT_EQ(viaHelp.Stdout(), viaOption.Stdout()) << command;
    EXPECT_EQ(viaHelp.Stdout().rfind(std::string("Usage: corvessa ") + command, 0), 0u);
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{"help", "nope"},
                                               std::vector<std::string>{"nope"},
                                               std::vector<std::string>{}}) {
    ChildProcess tool = Tool(args);
    ASSERT_TRUE(Run(tool).ExitedWith(2));
    EXPECT_EQ(tool.Stdout(), "");
    EXPECT_EQ(tool.Stderr().find('\n'), tool.Stderr().size() - 1) << tool.Stderr();
    EXPECT_NE(tool.Stderr().find("try 'corvessa --help'"), std::string::npos) << tool.Stderr();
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
    const std::vector<std::string> lines = TextLines(output);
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
