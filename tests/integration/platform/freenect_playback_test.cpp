// The freenect: sensor end to end through libfreenect's own playback library: a dump written
// from the simulated sensor is recorded and served as real processes would see a real sensor;
// and the errors that would otherwise end the process inside the library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "modules/freenect/raw_depth.h"
#include "recording/recording_reader.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/unique_name.h"
#include "tests/integration/platform/platform_test_support.h"

namespace {

using corvessa::test::ChildOptions;
using corvessa::test::ChildProcess;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// SetUp looks for the playback library in this folder and Playback puts it on the children's
// library path, so both must keep naming the same place.
constexpr char kPlaybackLibraryDir[] = "/usr/lib/x86_64-linux-gnu/fakenect";
// WriteDump and the recording test both render from this string, so the expected depth can be made
// afresh instead of being read from the dump.
constexpr char kScene[] = "synthetic:users=2,seed=5";
constexpr uint64_t kFrames = 75;  // 2.5 s at 30 fps

// The dump the playback library reads: INDEX.txt and one little-endian raw file per frame,
// named TYPE-SECONDS-TICKS; times start at 1 s (0 counts as "no previous frame").
void WriteDump(const fs::path& folder, uint64_t frames) {
  fs::create_directories(folder);
  std::ofstream index(folder / "INDEX.txt");
  std::vector<uint16_t> raw;
  for (uint64_t k = 0; k < frames; ++k) {
    // Frame 0 is at 1.0 s, frame 30 at 2.0 s and the last, frame 74, at about 3.466667 s.
    const double seconds = 1.0 + static_cast<double>(k) / 30.0;
    char name[64];
    // Ticks run at 60 million a second, so frame 0 is named "d-1.000000-60000000.pgm". The last
    // frame has about 208 million ticks, which fits the 32-bit value that %u prints.
    std::snprintf(name, sizeof(name), "d-%f-%u.pgm", seconds,
                  static_cast<unsigned>(static_cast<uint64_t>(seconds * 60e6)));
    const std::vector<uint16_t> depth = telvaro_test::RenderedFrameAt(kScene, k).depth;
    raw.resize(depth.size());
    // The file holds raw sensor values, not millimetres, so that reading it back goes through the
    // conversion a real sensor needs.
    for (size_t i = 0; i < depth.size(); ++i) raw[i] = corvessa_freenect::MillimetresToRaw(depth[i]);
    std::ofstream file(folder / name, std::ios::binary);
    // This header is 17 bytes; with 640 * 480 * 2 = 614400 bytes of depth a whole file has 614417.
    file << "P5 640 480 65535\n";
    // The values go out in the host's byte order, which is little-endian on the x86-64 machines
    // that the library folder implies.
    file.write(reinterpret_cast<const char*>(raw.data()),
               static_cast<std::streamsize>(raw.size() * sizeof(uint16_t)));
    index << name << '\n';
  }
}

class FreenectPlaybackTest : public ::testing::Test {
 protected:
  // Rendering 75 frames is done once for the suite. The tests share the folder and must only read
  // it; a test that needs a different dump writes its own under work_.
  static void SetUpTestSuite() {
    dump_ = new fs::path(fs::temp_directory_path() / corvessa::test::UniqueName("dump"));
    WriteDump(*dump_, kFrames);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dump_);
    delete dump_;
  }
  void SetUp() override {
    // A skip leaves SetUp at once, so work_ stays empty and no folder is made.
    if (!fs::exists(fs::path(kPlaybackLibraryDir) / "libfreenect.so.0.5")) {
      GTEST_SKIP() << "libfreenect's playback library is not installed";
    }
    work_ = fs::temp_directory_path() / corvessa::test::UniqueName();
    fs::create_directories(work_);
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when there is no folder to remove.
    if (!work_.empty()) fs::remove_all(work_);
  }

  // A connection string of this test process: the playback library opens any index.
  static std::string Connection() { return "freenect:" + std::to_string(getpid()); }
  // The dynamic loader reads LD_LIBRARY_PATH when a process starts, so the playback library can
  // only be chosen for a child, not for this process once it runs.
  static ChildOptions Playback(const fs::path& dump) {
    ChildOptions options;
    options.captureStdout = true;
    options.captureStderr = true;
    options.env = {"TELVARO_MODULE_PATH=" CORVESSA_MODULE_BUILD_DIR,
                   std::string("LD_LIBRARY_PATH=") + kPlaybackLibraryDir,
                   "FAKENECT_PATH=" + dump.string()};
    return options;
  }

  static fs::path* dump_;
  fs::path work_;
};

fs::path* FreenectPlaybackTest::dump_ = nullptr;

// A child process records 20 frames; the file is then read back here, and each frame is compared
// with a new rendering of the frame its id names.
TEST_F(FreenectPlaybackTest, RecordedFramesAreTheDumpInMillimetresOnTheSharedClock) {
  const std::string file = (work_ / "playback.cvr").string();
  ChildProcess recorder = ChildProcess::Start(
      CORVESSA_TOOL_PATH, {"record", Connection(), file, "--frames", "20"}, Playback(*dump_));
  const auto status = recorder.WaitFor(std::chrono::seconds(60));
  ASSERT_TRUE(status.has_value() && status->ExitedWith(0))
      << recorder.Stdout() << recorder.Stderr();
  corvessa_recording::RecordingReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(file, &error)) << error;
  ASSERT_EQ(reader.FrameCount(), 20u);
  EXPECT_EQ(reader.Header().width, 640u);
  EXPECT_FALSE(reader.HasTruth());
  // ReadFrame gets only a pointer, so the buffer must have room for a whole 640x480 frame
  // beforehand.
  std::vector<uint16_t> depth(640 * 480);
  uint64_t lastTimestamp = 0;
  // Starting at -1 lets frame id 0 pass the strict comparison.
  int64_t lastFrameId = -1;
  for (uint64_t k = 0; k < reader.FrameCount(); ++k) {
    SCOPED_TRACE(k);
    corvessa_recording::RecordingFrameHeader header{};
    ASSERT_TRUE(reader.ReadFrame(k, &header, depth.data(), nullptr, &error)) << error;
    // The frame id counts the library's frames: a slow reader skips some, never reorders.
    EXPECT_GT(header.frameId, lastFrameId);
    // An id of 75 or more has no frame in the dump to be compared with.
    ASSERT_LT(header.frameId, kFrames);
    lastFrameId = header.frameId;
    const std::vector<uint16_t> rendered =
        telvaro_test::RenderedFrameAt(kScene, header.frameId).depth;
    // Counting the differing pixels gives one failure a frame instead of up to 307200.
    size_t wrong = 0;
    for (size_t i = 0; i < depth.size(); ++i) {
      // The rendered depth takes the same way to raw values and back, so that whatever this
      // conversion rounds off does not count as an error.
      const uint16_t expected =
          corvessa_freenect::RawToMillimetres(corvessa_freenect::MillimetresToRaw(rendered[i]));
      wrong += depth[i] != expected;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(header.timestamp, lastTimestamp);
    lastTimestamp = header.timestamp;
  }
}

TEST_F(FreenectPlaybackTest, TheServerPublishesPointsFromThePlayback) {
  ChildProcess server =
      ChildProcess::Start(CORVESSA_SERVER_PATH, {Connection()}, Playback(*dump_));
  // The watcher gets no playback environment; it names the same connection as the server and has
  // only its output captured.
  ChildOptions watchOptions;
  watchOptions.captureStdout = true;
  ChildProcess watch =
      ChildProcess::Start(CORVESSA_TOOL_PATH, {"watch", Connection(), "--frames", "10"},
                          watchOptions);
  const auto watched = watch.WaitFor(std::chrono::seconds(30));
  ASSERT_TRUE(watched.has_value()) << "no frames published";
  EXPECT_TRUE(watched->ExitedWith(0)) << watch.Stdout();
  // A first digit from 1 to 9 demands a count above zero: "points 12" matches, "points 0" does
  // not.
  EXPECT_TRUE(std::regex_search(watch.Stdout(), std::regex("points [1-9]"))) << watch.Stdout();
  // The dump ends; the failed waits end the server.
  const auto served = server.WaitFor(std::chrono::seconds(30));
  ASSERT_TRUE(served.has_value()) << "the server did not end with the playback";
  EXPECT_TRUE(served->exited) << served->ToString();
}

TEST_F(FreenectPlaybackTest, BadDumpsAndAbsentSensorsGiveClearErrors) {
  const fs::path shortDump = work_ / "short";
  fs::create_directories(shortDump);
  std::ofstream(shortDump / "INDEX.txt") << "d-1.000000-60000000.pgm\n";
  // The 17-byte header and "abc" make the 20 bytes that the expected message names.
  std::ofstream(shortDump / "d-1.000000-60000000.pgm") << "P5 640 480 65535\n" << "abc";
  const fs::path blank = work_ / "blank";
  fs::create_directories(blank);
  std::ofstream(blank / "INDEX.txt") << "\n";
  // One bad set-up: its trace name, the child's environment and the text that its error output
  // must contain.
  struct Case {
    std::string name;
    std::vector<std::string> env;
    std::string named;
  };
  const std::string library = std::string("LD_LIBRARY_PATH=") + kPlaybackLibraryDir;
  const Case cases[] = {
      {"no dump named", {library, "FAKENECT_PATH="}, "FAKENECT_PATH names no dump"},
      {"no INDEX.txt", {library, "FAKENECT_PATH=" + work_.string()}, "has no INDEX.txt"},
      {"short depth file", {library, "FAKENECT_PATH=" + shortDump.string()},
       "line 1: the file has 20 bytes, not 614417"},
      {"blank line", {library, "FAKENECT_PATH=" + blank.string()}, "line 1: blank lines"},
      // The real library on a machine without a sensor.
      {"no sensor", {"LD_LIBRARY_PATH="}, "freenect:0\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildOptions options;
    options.captureStderr = true;
    options.env = c.env;
    options.env.push_back("TELVARO_MODULE_PATH=" CORVESSA_MODULE_BUILD_DIR);
    const std::string connection = c.name == "no sensor" ? "freenect:0" : Connection();
    ChildProcess recorder = ChildProcess::Start(
        CORVESSA_TOOL_PATH, {"record", connection, (work_ / "x.cvr").string()}, options);
    // The time limit turns a recorder that hangs into a failed assertion.
    const auto status = recorder.WaitFor(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value());
    // Exit code 1 together with the tool's own message shows that the error came back to the tool,
    // rather than ending the process inside the library.
    EXPECT_TRUE(status->ExitedWith(1)) << status->ToString();
    EXPECT_THAT(recorder.Stderr(), HasSubstr("corvessa record: opening the sensor: device \""));
    EXPECT_THAT(recorder.Stderr(), HasSubstr(c.named));
  }
}

}  // namespace
