// corvessa record, import and export as real processes: Ctrl-C and SIGKILL during a recording,
// image sequences out and back in, and every kind of bad image sequence.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "recording/recording_reader.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/unique_name.h"

namespace {

using corvessa::test::ChildOptions;
using corvessa::test::ChildProcess;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// One test appends ",pace=free" to this string, so it must stay a comma-separated option list that
// can be extended at its end.
constexpr char kSource[] = "synthetic:size=64x48,users=2,seed=11";
constexpr uint64_t kFrames = 6;

// Entry k of both vectors belongs to frame k. Both stay empty when the recording does not open, so
// two failed reads would compare equal.
struct Frames {
  std::vector<uint64_t> timestamps;
  std::vector<std::vector<uint16_t>> depth;
};

// Every frame of the recording at `path`; fails the test when it does not read.
Frames ReadAll(const std::string& path) {
  corvessa_recording::RecordingReader reader;
  std::string error;
  Frames frames;
  if (!reader.Open(path, &error)) {
    // The ASSERT macros need a function returning void, so the failure is recorded by hand and the
    // caller gets an empty result.
    ADD_FAILURE() << error;
    return frames;
  }
  // One buffer serves every frame, and push_back copies it. A 64x48 header gives 3072 samples.
  std::vector<uint16_t> depth(size_t{reader.Header().width} * reader.Header().height);
  for (uint64_t k = 0; k < reader.FrameCount(); ++k) {
    corvessa_recording::RecordingFrameHeader header{};
    // A frame that fails to read marks the test as failed but is still appended, so the entry
    // count equals FrameCount() whenever Open succeeds.
    EXPECT_TRUE(reader.ReadFrame(k, &header, depth.data(), nullptr, &error)) << error;
    frames.timestamps.push_back(header.timestamp);
    frames.depth.push_back(depth);
  }
  return frames;
}

// Writes a grayscale PNG of `bits` (8 or 16) bits per sample, every sample `value`.
void WritePng(const fs::path& path, uint32_t width, uint32_t height, int bits, uint16_t value) {
  // libpng's simplified API needs the structure zeroed and its version set before the write call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = bits == 16 ? PNG_FORMAT_LINEAR_Y : PNG_FORMAT_GRAY;
  std::vector<uint16_t> wide(size_t{width} * height, value);
  // A value above 255 keeps only its low byte here: 1234 is 0x4D2 and becomes 0xD2, or 210.
  std::vector<uint8_t> narrow(wide.size(), static_cast<uint8_t>(value));
  const void* pixels = bits == 16 ? static_cast<const void*>(wide.data()) : narrow.data();
  // The first 0 turns off conversion to 8 bits, so 16-bit samples stay 16-bit; the second means
  // rows are packed without padding. A failed assertion leaves only this helper, and the calling
  // test goes on.
  ASSERT_NE(png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, nullptr), 0)
      << image.message;
}

// Gives each test a directory of its own and starts the tool as a child process. GoogleTest calls
// TearDown even after a fatal assertion in the test body, so the directory is removed then too.
class RecordingToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() / corvessa::test::UniqueName();
    fs::create_directories(directory_);
  }
  void TearDown() override { fs::remove_all(directory_); }

  ChildProcess Tool(const std::vector<std::string>& args) {
    ChildOptions options;
    options.captureStderr = true;
    // The two literals are joined at compile time, so CORVESSA_MODULE_DIR must be defined as a
    // string literal.
    options.env = {"TELVARO_MODULE_PATH=" CORVESSA_MODULE_DIR};
    return ChildProcess::Start(CORVESSA_TOOL_PATH, args, options);
  }
  // Runs the tool to its end; its exit code, -1 when it did not exit.
  int Run(const std::vector<std::string>& args, std::string* stderrText = nullptr) {
    ChildProcess tool = Tool(args);
    const auto status = tool.WaitFor(std::chrono::seconds(60));
    if (stderrText != nullptr) *stderrText = tool.Stderr();
    // A timeout and death by a signal both give -1, which cannot be mistaken for the 0, 1 or 2 the
    // tests expect.
    return status && status->exited ? status->code : -1;
  }
  std::string Path(const std::string& name) const { return (directory_ / name).string(); }

  fs::path directory_;
};

TEST_F(RecordingToolsTest, StopSignalFinishesTheFileAndAKilledRecorderLeavesWholeFrames) {
  struct Case {
    int signal;
    // Whether the reader should find an index: yes when the recorder ended by itself, no when
    // SIGKILL cut it off.
    bool indexed;
  };
  for (const Case c : {Case{SIGINT, true}, Case{SIGTERM, true}, Case{SIGKILL, false}}) {
    SCOPED_TRACE(c.signal);
    const std::string file = Path("live-" + std::to_string(c.signal) + ".cvr");
    ChildProcess recorder = Tool({"record", kSource, file});
    // Bounded wait for the first frames on disk.
    for (int i = 0; i < 500 && (!fs::exists(file) || fs::file_size(file) < 20'000); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    recorder.Kill(c.signal);
    const auto status = recorder.WaitFor(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value());
    // SIGINT and SIGTERM must lead to a normal exit, not death by the signal; SIGKILL cannot be
    // caught, so there the opposite is expected.
    EXPECT_EQ(status->exited, c.signal != SIGKILL) << status->ToString();
    corvessa_recording::RecordingReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(file, &error)) << error;
    EXPECT_EQ(reader.Indexed(), c.indexed);
    EXPECT_GT(reader.FrameCount(), 0u);
    // ReadAll reads every counted frame, so a frame that was counted but cut short on disk fails
    // inside it.
    EXPECT_EQ(ReadAll(file).depth.size(), reader.FrameCount());
  }
}

TEST_F(RecordingToolsTest, ExportThenImportGivesTheSameFramesAtAnyScale) {
  const std::string original = Path("original.cvr");
  ASSERT_EQ(Run({"record", std::string(kSource) + ",pace=free", original, "--frames",
                 std::to_string(kFrames)}),
            0);
  const Frames expected = ReadAll(original);
  // Stops here on a short recording, since comparing two empty results below would pass.
  ASSERT_EQ(expected.depth.size(), kFrames);
  for (const char* scale : {"1000", "5000"}) {
    SCOPED_TRACE(scale);
    const std::string folder = Path(std::string("sequence-") + scale);
    const std::string imported = Path(std::string("imported-") + scale + ".cvr");
    std::string errors;
    // Export takes the scale as two arguments and import as one with "=", so both spellings are
    // exercised. The same scale must be used both ways for the depths to match.
    ASSERT_EQ(Run({"export", original, folder, "--scale", scale}, &errors), 0) << errors;
    EXPECT_TRUE(fs::exists(folder + "/truth.txt")) << "the simulated sensor's truth";
    ASSERT_EQ(Run({"import", folder, imported, std::string("--scale=") + scale}, &errors), 0)
        << errors;
    const Frames back = ReadAll(imported);
    EXPECT_EQ(back.timestamps, expected.timestamps);
    EXPECT_EQ(back.depth, expected.depth);
  }
}

// A file already at the output path is kept as it was, whether the command
// would have written a recording there or failed first; so is a sequence.
TEST_F(RecordingToolsTest, RecordAndImportLeaveAnExistingFileAlone) {
  const std::string folder = Path("sequence");
  fs::create_directories(folder);
  WritePng(folder + "/a.png", 32, 24, 16, 1000);
  std::ofstream(folder + "/depth.txt") << "1.0 a.png\n";
  const std::string badFolder = Path("bad");
  fs::create_directories(badFolder);
  WritePng(badFolder + "/a.png", 32, 24, 8, 10);
  std::ofstream(badFolder + "/depth.txt") << "1.0 a.png\n";
  // The empty third argument is a placeholder that the loop replaces with the path of the existing
  // file.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"record", kSource, "", "--frames", "2"},
        {"import", folder, ""},
        {"import", badFolder, ""}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const std::string kept = Path("kept.txt");
    std::ofstream(kept) << "notes of mine\n";
    std::vector<std::string> withPath = args;
    withPath[2] = kept;
    std::string errors;
    EXPECT_EQ(Run(withPath, &errors), 1);
    // The bad folder holds an 8-bit image, so that import may fail before it reaches the output
    // path; only its exit code and the untouched file are checked.
    if (args[1] != badFolder) {
      EXPECT_THAT(errors, HasSubstr("File exists")) << errors;
    }
    std::ifstream in(kept);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "notes of mine");
  }
  // export refuses a folder that holds a sequence already, and leaves it.
  const std::string recording = Path("two.cvr");
  ASSERT_EQ(Run({"record", kSource, recording, "--frames", "2"}), 0);
  std::string errors;
  // The folder still holds the depth.txt written at the top of this test, which is what export
  // must refuse.
  EXPECT_EQ(Run({"export", recording, folder}, &errors), 1);
  EXPECT_THAT(errors, HasSubstr("depth.txt\": exists already")) << errors;
  std::ifstream index(folder + "/depth.txt");
  std::string line;
  std::getline(index, line);
  EXPECT_EQ(line, "1.0 a.png");
}

// One faulty sequence and the error it must cause. The array needs an empty last entry, so a case
// can have two images at most.
struct BadSequence {
  const char* name;
  const char* index;  // the timestamp file; null: none
  // The images: file name, bits per sample, width; an empty name ends the list.
  struct Image {
    const char* file;
    int bits;
    uint32_t width;
  } images[3];
  // Each % stands for the sequence folder, whose path is known only at run time.
  const char* named;  // in the error
};

const BadSequence kBadSequences[] = {
    {"8-bit image", "1.0 a.png\n2.0 b.png\n", {{"a.png", 16, 32}, {"b.png", 8, 32}, {}},
     "frame 1 (\"%/depth.txt\" line 2): \"%/b.png\": 8-bit grayscale PNG; depth images are "
     "16-bit grayscale"},
    {"size changes", "1.0 a.png\n2.0 b.png\n", {{"a.png", 16, 32}, {"b.png", 16, 40}, {}},
     "frame 1 (\"%/depth.txt\" line 2): \"b.png\" is 40x24, the images before it 32x24"},
    {"listed image missing", "# comment\n1.0 a.png\n\n2.0 c.png\n",
     {{"a.png", 16, 32}, {}, {}}, "frame 1 (\"%/depth.txt\" line 4): \"%/c.png\": cannot be opened"},
    {"image not listed right", "1.0 a.png\nsoon b.png\n", {{"a.png", 16, 32}, {}, {}},
     "\"%/depth.txt\" line 2: not \"SECONDS FILE\""},
    {"time goes back", "2.0 a.png\n1.0 a.png\n", {{"a.png", 16, 32}, {}, {}},
     "\"%/depth.txt\" line 2: its time is before the line above's"},
    {"too many decimals", "1.0000001 a.png\n", {{"a.png", 16, 32}, {}, {}},
     "line 1: not \"SECONDS FILE\""},
    {"no timestamp file", nullptr, {{"a.png", 16, 32}, {}, {}}, "\"%/depth.txt\": cannot be opened"},
    {"only comments", "# nothing\n", {{}, {}, {}}, "\"%/depth.txt\": names no image"},
    {"not a PNG", "1.0 a.txt\n", {{}, {}, {}}, "\"%/a.txt\": not a PNG image"},
};

class BadSequenceTest : public RecordingToolsTest,
                        public ::testing::WithParamInterface<BadSequence> {};

TEST_P(BadSequenceTest, FailsNamingFileAndFrameAndLeavesNoRecording) {
  const std::string folder = Path("sequence");
  fs::create_directories(folder);
  if (GetParam().index != nullptr) std::ofstream(folder + "/depth.txt") << GetParam().index;
  // Written for every case, but only "not a PNG" lists it.
  std::ofstream(folder + "/a.txt") << "plain text\n";
  for (const BadSequence::Image& image : GetParam().images) {
    if (image.file == nullptr) break;
    WritePng(folder + "/" + image.file, image.width, 24, image.bits, 1234);
  }
  const std::string output = Path("out.cvr");
  std::string errors;
  EXPECT_EQ(Run({"import", folder, output}, &errors), 1);
  std::string named = GetParam().named;
  for (size_t at = named.find('%'); at != std::string::npos; at = named.find('%', at)) {
    named.replace(at, 1, folder);
    // Continues after the inserted path, so a % inside the folder name is not replaced again.
    at += folder.size();
  }
  EXPECT_THAT(errors, HasSubstr(named));
  EXPECT_FALSE(fs::exists(output));
}

INSTANTIATE_TEST_SUITE_P(EveryKind, BadSequenceTest, ::testing::ValuesIn(kBadSequences),
                         [](const auto& param) {
                           std::string name = param.param.name;
                           for (char& c : name) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "8-bit image" becomes "8_bit_image". Case names must still differ
                             // after this change.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST_F(RecordingToolsTest, UsageErrors) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"record", kSource}, {"record", kSource, "x", "--frames", "0"},
        {"record", kSource, "x", "--frames", "2", "--seconds", "1"},
        {"import", "only-one"}, {"import", "a", "b", "--scale", "0"},
        {"export", "a", "b", "--focal", "3"}, {"export", "a", "b", "--scale=x"},
        {"import", "a", "b", "c"}}) {
    std::string errors;
    // Wrong arguments give 2, while the failed runs in the tests above give 1.
    EXPECT_EQ(Run(args, &errors), 2) << args[0] << " " << args.back();
    EXPECT_THAT(errors, HasSubstr("corvessa " + args[0] + ": "));
    EXPECT_THAT(errors, HasSubstr("corvessa " + args[0] + " --help"));
  }
}

}  // namespace
