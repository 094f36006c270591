// corvessa reduce as a real process: its JSON lines, the points of the
// server's reduction, and how it reports bad files and bad usage.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "shared/user_points.h"
#include "tests/helpers/child_process.h"
#include "tests/unit/platform/os/temp_dir.h"
#include "tools/pgm_map.h"

namespace {

using corvessa::test::ChildOptions;
using corvessa::test::ChildProcess;
using corvessa::test::ExitStatus;

const std::string kData = CORVESSA_TEST_DATA_DIR;

struct ToolRun {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs the tool with the subcommand put before the given arguments, and returns its exit status
// and both output streams.
ToolRun Reduce(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"reduce"};
  all.insert(all.end(), args.begin(), args.end());
  ChildOptions options;
  options.captureStdout = true;
  options.captureStderr = true;
  ChildProcess child = ChildProcess::Start(CORVESSA_TOOL_PATH, all, options);
  const std::optional<ExitStatus> status = child.WaitFor(std::chrono::seconds(60));
  // Must be EXPECT: the ASSERT macros return without a value and do not compile in a function that
  // returns one. A run that timed out is recorded as a failure here and goes on with a default
  // status.
  EXPECT_TRUE(status.has_value()) << "corvessa reduce did not end";
  return {status.value_or(ExitStatus{}), child.Stdout(), child.Stderr()};
}

// The line the tool must print for a map file, with the points computed
// here by the server's reduction.
std::string ExpectedLine(const std::string& shownName, const std::string& path) {
  corvessa::tools::PgmMap map;
  std::string error;
  EXPECT_TRUE(corvessa::tools::ReadPgmMapFile(path.c_str(), &map, &error)) << error;
  UserPoints points;
  // Reader and reduction are the same functions the test expects the tool to agree with, so a
  // comparison with this line checks the output format and the wiring, not the reduction itself.
  EXPECT_EQ(ReduceUserPoints(map.labels.data(), map.width, map.height, &points), StatusOk);
  std::string line = "{\"file\": \"" + shownName + "\", \"width\": " + std::to_string(map.width) +
                     ", \"height\": " + std::to_string(map.height) + ", \"points\": [";
  // The third coordinate is the literal 0. A map without users leaves the loop unentered and gives
  // "points": [].
  for (uint32_t i = 0; i < points.count; ++i) {
    line += (i > 0 ? ", [" : "[") + std::to_string(points.points[i].x) + ", " +
            std::to_string(points.points[i].y) + ", 0]";
  }
  return line + "]}\n";
}

class ReduceCommandTest : public testing::Test {
 protected:
  telvaro::testing::TempDir dir_;
};

TEST_F(ReduceCommandTest, PrintsOneJsonLinePerMap) {
  const std::string users = kData + "/users_2_and_5.pgm";
  const std::string none = kData + "/no_users.pgm";
  const ToolRun run = Reduce({users, none});
  ASSERT_TRUE(run.status.ExitedWith(0)) << run.status.ToString() << run.err;
  EXPECT_EQ(run.err, "");
  // Comparing the whole output also fixes the order of the lines, which follows the arguments, and
  // rules out extra text.
  EXPECT_EQ(run.out, ExpectedLine(users, users) + ExpectedLine(none, none));
  // The fixture's points, spelt out: user 2 at (11, 5), user 5 at (0, 0).
  EXPECT_NE(run.out.find("\"points\": [[11, 5, 0], [0, 0, 0]]}"), std::string::npos) << run.out;
}

TEST_F(ReduceCommandTest, BadFilesAreReportedAndTheOthersStillDone) {
  const std::string good = kData + "/users_2_and_5.pgm";
  // Four bytes are all that a 2 x 2 image with maxval 255 needs, so the sample size is the one
  // thing to object to.
  const std::string eightBit =
      dir_.WriteFile("eight-bit.pgm", std::string("P5 2 2 255\n") + "abcd");
  // 4 x 4 samples of two bytes need 32 bytes; the file has 2.
  const std::string truncated =
      dir_.WriteFile("truncated.pgm", std::string("P5 4 4 65535\n") + "ab");
  const std::string missing = (dir_.path() / "missing.pgm").string();
  // The good file stands between bad ones, so its line shows that the tool went on after a
  // failure, and the later messages show that it went on after a success.
  const ToolRun run = Reduce({eightBit, good, truncated, missing});
  // Status 1 means that a file failed; bad usage gives 2.
  EXPECT_TRUE(run.status.ExitedWith(1)) << run.status.ToString();
  EXPECT_EQ(run.out, ExpectedLine(good, good));
  for (const std::string& bad : {eightBit, truncated, missing}) {
    EXPECT_NE(run.err.find("corvessa reduce: " + bad + ": "), std::string::npos)
        << bad << " not named in: " << run.err;
  }
  EXPECT_NE(run.err.find("8-bit"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("truncated"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("cannot open"), std::string::npos) << run.err;
}

// A name with a quote, a backslash and a control character is escaped in
// the JSON; "--" lets a name start with '-'.
TEST_F(ReduceCommandTest, FileNamesAreJsonEscaped) {
  // The length of 2 keeps the zero byte, which is the high byte of the single sample, label 1.
  const std::string map = "P5 1 1 65535\n" + std::string("\0\x01", 2);
  const std::string odd = dir_.WriteFile("a\"b\\c\td.pgm", map);
  const std::string dashed = dir_.WriteFile("-dash.pgm", map);
  // Written out by hand as the JSON should show it. ExpectedLine takes the shown name apart from
  // the path for this case, where the two differ.
  const std::string shownOdd = (dir_.path() / "a\\\"b\\\\c\\td.pgm").string();
  const ToolRun run = Reduce({"--", odd, dashed});
  ASSERT_TRUE(run.status.ExitedWith(0)) << run.status.ToString() << run.err;
  EXPECT_EQ(run.out, ExpectedLine(shownOdd, odd) + ExpectedLine(dashed, dashed));
}

TEST_F(ReduceCommandTest, BadUsageAndHelp) {
  const ToolRun none = Reduce({});
  EXPECT_TRUE(none.status.ExitedWith(2)) << none.status.ToString();
  EXPECT_NE(none.err.find("no map file"), std::string::npos) << none.err;
  EXPECT_EQ(none.out, "");

  // The map that follows is a good one, so the empty output shows that an unknown option stops the
  // run before a map is printed.
  const ToolRun unknown = Reduce({"--frames", kData + "/no_users.pgm"});
  EXPECT_TRUE(unknown.status.ExitedWith(2)) << unknown.status.ToString();
  EXPECT_NE(unknown.err.find("unknown option --frames"), std::string::npos) << unknown.err;
  EXPECT_EQ(unknown.out, "");

  // Help wins even after a file name: x.pgm is not reported as missing, and the status is 0.
  const ToolRun help = Reduce({"x.pgm", "--help"});
  EXPECT_TRUE(help.status.ExitedWith(0)) << help.status.ToString();
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(help.out.rfind("Usage: corvessa reduce MAP.pgm...", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");
}

}  // namespace
