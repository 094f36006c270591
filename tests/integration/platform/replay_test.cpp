// Recordings: corvessa record, then the file: sensor replaying them through the xn* calls at
// free pace and live on the shared clock, and the reader's errors for damaged files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "recording/recording_format.h"
#include "recording/recording_reader.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/unique_name.h"
#include "tests/integration/platform/platform_test_support.h"

namespace {

using telvaro_test::Sensor;
using ::testing::HasSubstr;

// Records twelve frames of the simulated sensor with the real recorder program, then replays the
// file and compares each frame received with the same frame rendered in the test process. The
// recording is made once per test suite and reached through the static path_, so tests only read
// it; the damage tests alter a copy in memory and write that to a second file. NextFrame is the
// common step of the replay tests, while the damage tests call the recording reader directly.
// Because the source is seeded, a frame number alone is enough to produce the expected pixels.
constexpr uint64_t kFrames = 12;
// The whole part of 1'000'000 / 30. The lost third is added back as k / 3 where timestamps are
// checked: frame 5 is at 166'665 + 1 = 166'666 and frame 6 at 199'998 + 2 = 200'000.
constexpr uint64_t kFrameMicros = 33'333;  // 30 fps

struct Frame {
  uint32_t frameId;
  uint64_t timestamp;
  std::vector<uint16_t> depth;
  std::vector<uint16_t> truth;
};

// The next frame of `sensor`'s depth generator; the wait's status otherwise.
XnStatus NextFrame(const Sensor& sensor, Frame* frame) {
  // Any other status, the end of the stream included, returns before *frame is touched, so callers
  // can use it to end their loops.
  const XnStatus status = xnWaitOneUpdateAll(sensor.context, sensor.depth);
  if (status != StatusOk) return status;
  XnDepthMetaData record{};
  EXPECT_EQ(xnGetDepthMetaData(sensor.depth, &record), StatusOk);
  const size_t pixels = size_t{record.map.xRes} * record.map.yRes;
  *frame = {record.map.output.frameId, record.map.output.timestamp,
            std::vector<uint16_t>(record.depth, record.depth + pixels),
            record.truth != nullptr ? std::vector<uint16_t>(record.truth, record.truth + pixels)
                                    : std::vector<uint16_t>()};
  return StatusOk;
}

// A file that cannot be opened gives an empty vector, which the size check in the damage test
// catches.
std::vector<char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary that closes at the end of the statement, so the bytes are written out
// before a reader opens the file.
void WriteBytes(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One recording of the simulated sensor at free pace, made by the real recorder, for the
// whole suite.
class ReplayTest : public ::testing::Test {
 protected:
  // Runs once for ReplayTest and once more for DamagedRecordingTest, which inherits it, so each
  // suite has its own file. Waiting for the recorder to exit means the index and trailer are in
  // place before a test reads them.
  static void SetUpTestSuite() {
    path_ = new std::string("/tmp/" + corvessa::test::UniqueName("recording") + ".cvr");
    auto recorder = corvessa::test::ChildProcess::Start(
        CORVESSA_TOOL_PATH, {"record", std::string(kSource) + ",pace=free", *path_, "--frames",
                             std::to_string(kFrames)});
    ASSERT_TRUE(recorder.ExitsWith(0, std::chrono::seconds(60)));
  }
  static void TearDownTestSuite() {
    std::remove(path_->c_str());
    delete path_;
  }
  void SetUp() override {
    telvaro_test::UseModuleFolders({telvaro_test::RealModuleFolder()});
  }
  // Options start with their own comma because they follow the path; an empty string replays live.
  static std::string Replay(const std::string& options) { return "file:" + *path_ + options; }

  static constexpr char kSource[] = "synthetic:size=64x48,users=3,seed=7";
  static std::string* path_;
};

std::string* ReplayTest::path_ = nullptr;

TEST_F(ReplayTest, FreePaceGivesTheRecordedFramesTruthAndTimestampsThenEnds) {
  Sensor sensor;
  std::string errors;
  ASSERT_EQ(sensor.Open(Replay(",pace=free"), nullptr, &errors), StatusOk) << errors;
  // A second sensor, opened on the original source, supplies the intrinsics that the recording has
  // to reproduce.
  Sensor source;
  ASSERT_EQ(source.Open(kSource, nullptr, &errors), StatusOk) << errors;
  XnDepthIntrinsics replayed{};
  XnDepthIntrinsics original{};
  ASSERT_EQ(xnGetDepthIntrinsics(sensor.depth, &replayed), StatusOk);
  ASSERT_EQ(xnGetDepthIntrinsics(source.depth, &original), StatusOk);
  EXPECT_EQ(replayed.xRes, 64u);
  EXPECT_EQ(replayed.yRes, 48u);
  EXPECT_DOUBLE_EQ(replayed.focalX, original.focalX);
  EXPECT_DOUBLE_EQ(replayed.centreY, original.centreY);

  ASSERT_EQ(xnStartGeneratingAll(sensor.context), StatusOk);
  for (uint64_t k = 0; k < kFrames; ++k) {
    SCOPED_TRACE(k);
    Frame frame;
    ASSERT_EQ(NextFrame(sensor, &frame), StatusOk);
    const telvaro_test::RenderedFrame rendered = telvaro_test::RenderedFrameAt(kSource, k);
    EXPECT_EQ(frame.timestamp, k * kFrameMicros + k / 3);  // k * 1e6 / 30, rounded down
    EXPECT_EQ(frame.depth, rendered.depth);
    EXPECT_EQ(frame.truth, rendered.truth);
  }
  Frame after;
  EXPECT_EQ(NextFrame(sensor, &after), StatusEndOfStream);
  // Asked twice because the end has to last: a further wait must not restart the replay or report
  // another status.
  EXPECT_EQ(NextFrame(sensor, &after), StatusEndOfStream);
}

TEST_F(ReplayTest, LoopStartsAgainOnePassLaterAndStartSkipsAhead) {
  Sensor looped;
  std::string errors;
  ASSERT_EQ(looped.Open(Replay(",loop,pace=free,start=0.2"), nullptr, &errors), StatusOk)
      << errors;
  ASSERT_EQ(xnStartGeneratingAll(looped.context), StatusOk);
  // start=0.2 s: the first frame at or after 200 ms is frame 6 (200 ms exactly).
  constexpr uint64_t kFirst = 6;
  // Frames 6 to 11 make a pass of six; the seventh entry of the vector is therefore the first
  // frame of the second pass.
  constexpr uint64_t kPass = kFrames - kFirst;
  std::vector<Frame> frames(kPass + 1);
  for (Frame& frame : frames) ASSERT_EQ(NextFrame(looped, &frame), StatusOk);
  EXPECT_EQ(frames[0].timestamp, 200'000u);
  EXPECT_EQ(frames[0].depth, telvaro_test::RenderedFrameAt(kSource, kFirst).depth);
  // A pass lasts from its first frame to its last plus the mean frame interval.
  const uint64_t span = frames[kPass - 1].timestamp - frames[0].timestamp;
  // Frame 11 is at 366'666, so the span is 166'666 and the mean interval 166'666 / 5 = 33'333. The
  // second pass starts at 200'000 + 166'666 + 33'333 = 399'999, one less than a twelfth source
  // frame would have.
  EXPECT_EQ(frames[kPass].timestamp, frames[0].timestamp + span + span / (kPass - 1));
  EXPECT_EQ(frames[kPass].depth, frames[0].depth);
  EXPECT_EQ(frames[kPass].truth, frames[0].truth);
}

TEST_F(ReplayTest, LiveReplayIsOneSensorForEveryOpenerAndEndsWithTheRecording) {
  // Real time, so that on a loaded machine the two still meet on frames: 12 frames, 0.4 s.
  const std::string connection = Replay("");
  Sensor first;
  Sensor second;
  std::string errors;
  ASSERT_EQ(first.Open(connection, nullptr, &errors), StatusOk) << errors;
  ASSERT_EQ(second.Open(connection, nullptr, &errors), StatusOk) << errors;
  ASSERT_EQ(xnStartGeneratingAll(first.context), StatusOk);
  ASSERT_EQ(xnStartGeneratingAll(second.context), StatusOk);
  // Keyed by frame id because each sensor may miss different live frames, so the n-th frame of one
  // need not be the n-th of the other.
  std::map<uint32_t, uint64_t> seen[2];
  XnStatus ended[2] = {StatusOk, StatusOk};
  // Bounded: a replay that never ends fails here instead of hanging.
  for (int wait = 0; wait < 100 && (ended[0] == StatusOk || ended[1] == StatusOk); ++wait) {
    for (int which = 0; which < 2; ++which) {
      // A sensor that has ended is not asked again, so its first final status is the one checked
      // below.
      if (ended[which] != StatusOk) continue;
      Frame frame;
      ended[which] = NextFrame(which == 0 ? first : second, &frame);
      if (ended[which] != StatusOk) continue;
      EXPECT_EQ(frame.depth, telvaro_test::RenderedFrameAt(kSource, frame.frameId).depth);
      seen[which][frame.frameId] = frame.timestamp;
    }
  }
  EXPECT_EQ(ended[0], StatusEndOfStream);
  EXPECT_EQ(ended[1], StatusEndOfStream);
  size_t common = 0;
  for (const auto& [frameId, timestamp] : seen[0]) {
    EXPECT_LT(frameId, kFrames);
    if (seen[1].contains(frameId)) {
      ++common;
      EXPECT_EQ(seen[1][frameId], timestamp) << "frame " << frameId;
    }
  }
  // Without a shared frame the timestamp comparison above would pass without having compared
  // anything.
  EXPECT_GT(common, 0u);
  // Consecutive frames keep the recording's spacing in the sensor's time.
  for (auto it = std::next(seen[0].begin()); it != seen[0].end(); ++it) {
    const auto before = std::prev(it);
    // Only differences are compared, as live timestamps need not start where the recording's do.
    // If frame 3 was missed, frames 2 and 4 must still lie 133'333 - 66'666 = 66'667 apart.
    EXPECT_EQ(it->second - before->second,
              (it->first * kFrameMicros + it->first / 3) -
                  (before->first * kFrameMicros + before->first / 3));
  }
}

// Damaged files: the reader names the file (and the frame where one is at fault) and never
// reads past what the file holds.
struct DamageCase {
  const char* name;
  // Edits the bytes of a complete recording in place, before they are written to the damaged file.
  void (*damage)(std::vector<char>* bytes);
  const char* openError;  // empty: opens
  // Checked only when the file opens, so the cases with an openError leave it at 0.
  uint64_t frames;        // whole frames after opening
  const char* readError;  // empty: every frame reads
};

// Follows the trailer at the end of the file to the index, and the index entry to the frame. The
// bytes must still be a whole recording, so damage functions call this before they cut anything.
// The structures are copied out with memcpy because their place in the buffer need not be aligned.
size_t FrameOffset(const std::vector<char>& bytes, uint64_t frame) {
  corvessa_recording::RecordingTrailer trailer{};
  std::memcpy(&trailer, bytes.data() + bytes.size() - sizeof(trailer), sizeof(trailer));
  corvessa_recording::RecordingIndexEntry entry{};
  std::memcpy(&entry, bytes.data() + trailer.indexOffset + frame * sizeof(entry), sizeof(entry));
  return entry.offset;
}

// Cuts remove the trailer too, so the reader has to find the whole frames without it: a cut 100
// bytes into frame 5 leaves frames 0 to 4, hence 5, and a cut exactly at frame 4 leaves 4. Flips
// use XOR with a nonzero value, which changes the byte whatever it held.
const DamageCase kDamageCases[] = {
    {"killed while writing frame 5",
     [](std::vector<char>* bytes) { bytes->resize(FrameOffset(*bytes, 5) + 100); }, "", 5, ""},
    {"killed after frame 3", [](std::vector<char>* bytes) { bytes->resize(FrameOffset(*bytes, 4)); },
     "", 4, ""},
    {"header only", [](std::vector<char>* bytes) { bytes->resize(320); }, "holds no whole frame",
     0, ""},
    {"empty", [](std::vector<char>* bytes) { bytes->clear(); }, "not a recording", 0, ""},
    {"wrong version", [](std::vector<char>* bytes) { (*bytes)[8] = 2; },
     "format version 2, this program reads version 1", 0, ""},
    {"huge width", [](std::vector<char>* bytes) { (*bytes)[18] = 0x7f; }, "damaged header", 0, ""},
    {"index points elsewhere",
     [](std::vector<char>* bytes) {
       // Steps back over the trailer into the last index entry, which with 12 frames belongs to
       // frame 11, the one the expected error names.
       const size_t entry = bytes->size() - sizeof(corvessa_recording::RecordingTrailer) - 16;
       (*bytes)[entry] ^= 0x10;
     },
     "frame 11: damaged", 0, ""},
    {"trailer cut",
     [](std::vector<char>* bytes) { bytes->resize(bytes->size() - 1); }, "", kFrames, ""},
    {"flipped byte in frame 7's depth",
     [](std::vector<char>* bytes) { (*bytes)[FrameOffset(*bytes, 7) + 24 + 40] ^= 0x5a; }, "",
     kFrames, "frame 7: depth is damaged"},
};

class DamagedRecordingTest : public ReplayTest,
                             public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedRecordingTest, ClearErrorNamingFileAndFrame) {
  std::vector<char> bytes = ReadBytes(*path_);
  // Also makes sure that resizing to 320 in the header-only case shortens the file instead of
  // padding it.
  ASSERT_GT(bytes.size(), 320u);
  GetParam().damage(&bytes);
  const std::string damaged = *path_ + ".damaged";
  WriteBytes(damaged, bytes);
  corvessa_recording::RecordingReader reader;
  std::string error;
  const bool opened = reader.Open(damaged, &error);
  // Removed before the assertions, since a failed one returns early. On Linux a file still held
  // open stays readable after its name is gone.
  std::remove(damaged.c_str());
  if (std::string(GetParam().openError).empty()) {
    ASSERT_TRUE(opened) << error;
  } else {
    ASSERT_FALSE(opened);
    EXPECT_THAT(error, HasSubstr("\"" + damaged + "\""));
    EXPECT_THAT(error, HasSubstr(GetParam().openError));
    return;
  }
  EXPECT_EQ(reader.FrameCount(), GetParam().frames);
  // Must match the 64x48 of kSource, as ReadFrame gets bare pointers without a size.
  std::vector<uint16_t> depth(64 * 48);
  std::vector<uint16_t> truth(depth.size());
  std::string readErrors;
  for (uint64_t k = 0; k < reader.FrameCount(); ++k) {
    corvessa_recording::RecordingFrameHeader header{};
    if (!reader.ReadFrame(k, &header, depth.data(), truth.data(), &error)) {
      // Collected instead of stopping, so that one damaged frame does not hide the others: with
      // frame 7 damaged, frames 0 to 6 and 8 to 11 must still read correctly.
      readErrors += error + "\n";
    } else {
      EXPECT_EQ(depth, telvaro_test::RenderedFrameAt(kSource, k).depth) << k;
    }
  }
  if (std::string(GetParam().readError).empty()) {
    EXPECT_EQ(readErrors, "");
  } else {
    EXPECT_THAT(readErrors, HasSubstr(GetParam().readError));
    EXPECT_THAT(readErrors, HasSubstr(damaged));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfDamage, DamagedRecordingTest,
                         ::testing::ValuesIn(kDamageCases));

TEST_F(ReplayTest, BadConnectionStringsNameTheProblem) {
  // Each string is paired with the part of the message that must name its fault. The recording's
  // last frame is at about 0.37 s, so start=99 is well formed but lies past the end.
  const std::pair<std::string, std::string> cases[] = {
      {Replay(",spd=2"), "unknown key \"spd\""},
      {Replay(",speed=0"), "bad \"speed\""},
      {Replay(",loop,loop"), "duplicate key \"loop\""},
      {Replay(",start=99"), "start=99"},
      {"file:", "no file named"},
      {"file:/nonexistent/x.cvr", "\"/nonexistent/x.cvr\": cannot be opened"},
  };
  for (const auto& [connection, named] : cases) {
    Sensor sensor;
    std::string errors;
    EXPECT_EQ(sensor.Open(connection, nullptr, &errors), StatusNoNodePresent) << connection;
    // The whole connection string must be quoted in the error, so a user can tell which device was
    // meant.
    EXPECT_THAT(errors, HasSubstr("device \"" + connection + "\": ")) << connection;
    EXPECT_THAT(errors, HasSubstr(named)) << connection;
  }
}

}  // namespace
