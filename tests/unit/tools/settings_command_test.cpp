// corvessa settings as a real process on a table of settings files: the
// settings the server would use with their sources, every warning, and the
// exit status a check before start relies on.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/helpers/child_process.h"
#include "tests/unit/platform/os/temp_dir.h"

namespace {

using corvessa::test::ChildOptions;
using corvessa::test::ChildProcess;
using corvessa::test::ExitStatus;

// One finished run of the tool. The two streams are kept apart because the tests compare the
// report on standard output and the warnings on standard error separately.
struct ToolRun {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs the tool's settings subcommand with args after it. The log folder goes in through
// TELVARO_LOG_DIR, so each test aims the folder check at a path it controls.
ToolRun Settings(const std::vector<std::string>& args, const std::string& logDir) {
  std::vector<std::string> all = {"settings"};
  all.insert(all.end(), args.begin(), args.end());
  ChildOptions options;
  options.captureStdout = true;
  options.captureStderr = true;
  options.env = {"TELVARO_LOG_DIR=" + logDir};
  ChildProcess child = ChildProcess::Start(CORVESSA_TOOL_PATH, all, options);
  // A run longer than 60 s gives no status. This is EXPECT because gtest's ASSERT macros cannot be
  // used in a function that returns a value; value_or below then supplies a default status and the
  // captured output still reaches the caller.
  const std::optional<ExitStatus> status = child.WaitFor(std::chrono::seconds(60));
  EXPECT_TRUE(status.has_value()) << "corvessa settings did not end";
  return {status.value_or(ExitStatus{}), child.Stdout(), child.Stderr()};
}

// The settings as printed: field, value, source.
std::string Printed(const char* exit, const char* takeOver, const char* errors, const char* on,
                    const char* level, const char* mask) {
  // Labels are padded to 21 characters so the values line up. Each argument carries the value, two
  // spaces and the source: "5  file" for errors gives "maxConsecutiveErrors 5  file".
  return std::string("noClientsExit        ") + exit + "\nnoClientsTakeOver    " + takeOver +
         "\nmaxConsecutiveErrors " + errors + "\nlogEnabled           " + on +
         "\nlogSeverity          " + level + "\nlogMask              " + mask + "\n";
}

// Must stay above kCases, which copies it: objects in one source file are initialized in order of
// definition, so a later kDefaults would be copied before it is constructed.
const std::string kDefaults = Printed("5000000 us  default", "100000 us  default", "1  default",
                                      "0  default", "3  default", "ALL  default");

// One row of the table. The name also becomes part of the gtest test name, so it must be unique
// and hold only letters, digits and underscores.
struct SettingsCase {
  const char* name;
  const char* contents;  // null: the file is not created
  int exitCode;
  std::string out;
  std::vector<std::string> warnings;  // each a line of standard error, in order
};

// gtest finds this through the namespace of SettingsCase and shows a row by its name instead of
// dumping its bytes.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

// Rows without warnings expect exit 0, rows with at least one expect 1. Times are milliseconds in
// the file and microseconds in the report: NoClientsTakeOver=250 prints 250000 us.
// NoClientsExit=4294968 would be 4294968000 us, above the 32-bit maximum, so 4294967295 is
// expected. The rows also fix that section and key names match in either case ([log], on) and that
// a refused value leaves the source at default.
const SettingsCase kCases[] = {
    {"EmptyFileIsSound", "", 0, kDefaults, {}},
    {"EveryKeyFromTheFile",
     "[Timeouts]\nNoClientsExit=0\nNoClientsTakeOver=250\n[log]\non=1\nLevel=1\nMask=Corvessa\n"
     "[Counters]\nConsequtiveErrors=5\n",
     0,
     Printed("0 us  file", "250000 us  file", "5  file", "1  file", "1  file", "Corvessa  file"),
     {}},
    {"MissingFile", nullptr, 1, kDefaults, {"FILE: no such file; the server uses the defaults"}},
    {"MisspeltKeysGetTheNearestKnownOne",
     "[Timeouts]\nNoClientExit=5000\n[Counters]\nConsecutiveErrors=3\n[Log]\nNoClientsTakeOver=9\n",
     1,
     kDefaults,
     {"[Timeouts] NoClientExit: unknown key; the server reads NoClientsExit in [Timeouts]",
      "[Counters] ConsecutiveErrors: unknown key; the server reads ConsequtiveErrors in [Counters]",
      "[Log] NoClientsTakeOver: unknown key; the server reads NoClientsTakeOver in [Timeouts]"}},
    {"UnknownSectionsAndKeysAndLinesOutsideSections",
     "Early=1\n[Display]\nColour=red\n[Log]\nColour=red\n",
     1,
     kDefaults,
     {"Early=1 stands under no section header; the server never reads it",
      "[Display]: unknown section; the server reads [Timeouts], [Log] and [Counters]",
      "[Log] Colour: unknown key"}},
    {"ValuesThatDoNotParse",
     "[Timeouts]\nNoClientsExit=0.5s\nNoClientsTakeOver=5000 ; ms\n[Log]\nOn=true\n",
     1,
     kDefaults,
     {"[Timeouts] NoClientsExit=0.5s: not plain decimal digits that fit 32 bits; the default stays",
      "[Timeouts] NoClientsTakeOver=5000 ; ms: not plain decimal digits that fit 32 bits; the "
      "default stays",
      "[Log] On=true: not plain decimal digits that fit 32 bits; the default stays"}},
    {"ValuesReadButNotTaken",
     "[Timeouts]\nNoClientsExit=4294968\n[Log]\nOn=2\nLevel=0\nMask=ALL\n[Counters]\n"
     "ConsequtiveErrors=0\n",
     1,
     Printed("4294967295 us  file", "100000 us  default", "1  default", "0  file", "3  default",
             "ALL  default"),
     {"[Timeouts] NoClientsExit=4294968 ms exceeds 4294967 ms; the server takes 4294967295 us",
      "[Log] On=2: only 1 switches the log on; it stays off",
      "[Log] Level is read only with [Log] On=1; the server passes it over",
      "[Log] Mask is read only with [Log] On=1; the server passes it over",
      "[Counters] ConsequtiveErrors=0 is not taken; the default 1 stays"}},
    {"RepeatedKeyTheFirstWins",
     "[Log]\nOn=1\n[log]\nON=0\n",
     1,
     Printed("5000000 us  default", "100000 us  default", "1  default", "1  file", "3  default",
             "ALL  default"),
     {"[Log] On is given again (=0); the server takes the first, 1"}},
};

// gtest builds a new fixture for each test, so no test sees another's files. The TEST_F tests
// below share this parameterized fixture but run once, without a row, and must not call GetParam.
class SettingsCommandTest : public ::testing::TestWithParam<SettingsCase> {
 protected:
  telvaro::testing::TempDir dir_;
};

// Builds the exact standard error expected. An empty list gives an empty string, so a row without
// warnings demands silence.
std::string Lines(const std::vector<std::string>& lines, const std::string& file) {
  std::string text;
  for (std::string line : lines) {
    // A row cannot know the temporary path when the table is built, so a leading FILE stands for
    // it and is replaced here.
    if (line.starts_with("FILE")) line.replace(0, 4, file);
    text += "corvessa settings: " + line + "\n";
  }
  return text;
}

TEST_P(SettingsCommandTest, PrintsTheSettingsAndWarns) {
  const SettingsCase& c = GetParam();
  // For null contents the path is only named, never created; an empty string does create a file,
  // which is the difference between MissingFile and EmptyFileIsSound.
  const std::string file = c.contents == nullptr ? (dir_.path() / "absent.ini").string()
                                                 : dir_.WriteFile("server.ini", c.contents);
  const ToolRun run = Settings({file}, (dir_.path() / "Log").string());
  EXPECT_TRUE(run.status.ExitedWith(c.exitCode)) << run.status.ToString() << "\n" << run.err;
  EXPECT_EQ(run.out, c.out);
  // The whole stream is compared, so an extra, missing or reordered warning fails the row.
  EXPECT_EQ(run.err, Lines(c.warnings, file));
}

INSTANTIATE_TEST_SUITE_P(Files, SettingsCommandTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SettingsCase>& param) {
                           // Names each instance after its row, as in
                           // Files/SettingsCommandTest.PrintsTheSettingsAndWarns/MissingFile;
                           // gtest would otherwise number them.
                           return std::string(param.param.name);
                         });

// The README's example, shipped as corvessa.ini.example, gives exactly the
// settings its comments describe.
TEST_F(SettingsCommandTest, TheShippedExampleGivesWhatItSays) {
  const ToolRun run = Settings({CORVESSA_SETTINGS_EXAMPLE}, (dir_.path() / "Log").string());
  EXPECT_TRUE(run.status.ExitedWith(0)) << run.status.ToString() << "\n" << run.err;
  // Level 0 is reported as coming from the file here because the log is on; in
  // ValuesReadButNotTaken the same level is passed over with the log off.
  EXPECT_EQ(run.out, Printed("5000000 us  file", "100000 us  file", "3  file", "1  file", "0  file",
                             "Corvessa  file"));
  EXPECT_EQ(run.err, "");
}

// The service's settings: the longest exit limit, the log on for errors.
TEST_F(SettingsCommandTest, TheServiceSettingsKeepTheServerUp) {
  const ToolRun run = Settings({CORVESSA_SERVICE_SETTINGS}, (dir_.path() / "Log").string());
  EXPECT_TRUE(run.status.ExitedWith(0)) << run.status.ToString() << "\n" << run.err;
  // 4294967 ms is the longest limit in whole milliseconds that fits 32 bits of microseconds, so it
  // is taken without the warning about exceeding it. Level 3 and mask ALL equal the defaults yet
  // show "file": the source tells where a value was read, not whether it differs.
  EXPECT_EQ(run.out, Printed("4294967000 us  file", "100000 us  default", "1  default", "1  file",
                             "3  file", "ALL  file"));
  EXPECT_EQ(run.err, "");
}

// Giving no file is a valid request with exit 0, unlike naming a file that does not exist, which
// warns and exits 1.
TEST_F(SettingsCommandTest, NoFileGivesTheDefaultsSilently) {
  const ToolRun run = Settings({}, (dir_.path() / "Log").string());
  EXPECT_TRUE(run.status.ExitedWith(0)) << run.status.ToString();
  EXPECT_EQ(run.out, kDefaults);
  EXPECT_EQ(run.err, "");
}

TEST_F(SettingsCommandTest, AFolderOrAnOverlongMaskIsNotTaken) {
  const std::string folder = dir_.path().string();
  ToolRun run = Settings({folder}, folder);
  EXPECT_TRUE(run.status.ExitedWith(1)) << run.status.ToString();
  EXPECT_EQ(run.err, "corvessa settings: " + folder +
                         " is a folder, not a file; the server uses the defaults\n");

  // 260 bytes is one over the limit of 259. On=1 is needed, since with the log off the mask would
  // be passed over with a different warning.
  const std::string file =
      dir_.WriteFile("long.ini", "[Log]\nOn=1\nMask=" + std::string(260, 'm') + "\n");
  // The log is on in this file, so the log folder must be one that can be written; the temporary
  // folder is, which leaves the mask as the only warning.
  run = Settings({file}, folder);
  EXPECT_TRUE(run.status.ExitedWith(1)) << run.status.ToString();
  EXPECT_EQ(run.err, "corvessa settings: [Log] Mask=" + std::string(260, 'm') +
                         ": longer than 259 bytes; the default stays\n");
}

// With the log on, the folder the platform would create must take files.
TEST_F(SettingsCommandTest, ALogFolderThatCannotBeWritten) {
  const std::string file = dir_.WriteFile("log.ini", "[Log]\nOn=1\n");
  const std::string locked = (dir_.path() / "locked").string();
  // Mode 0500 lets the owner list and enter the folder but not create anything in it. ASSERT stops
  // the test here, as the first case means nothing without this folder.
  ASSERT_EQ(::mkdir(locked.c_str(), 0500), 0);
  const std::string plain = dir_.WriteFile("plain", "");
  // An empty warning stands for success: exit 0 and nothing on standard error. In the last case
  // neither new nor Log exists, which is accepted because they could be created.
  const struct {
    std::string logDir;
    std::string warning;
  } cases[] = {
      {locked + "/Log/deeper", "the log folder " + locked + "/Log/deeper cannot be written: " +
                                   locked + ": Permission denied"},
      {plain + "/Log",
       "the log folder " + plain + "/Log cannot be made: " + plain + " is not a folder"},
      {(dir_.path() / "new" / "Log").string(), ""},
  };
  for (const auto& c : cases) {
    if (c.logDir.starts_with(locked) && ::geteuid() == 0) continue;  // root writes anywhere
    const ToolRun run = Settings({file}, c.logDir);
    // EXPECT lets the loop go on to the other cases and reach the chmod that restores the mode.
    EXPECT_TRUE(run.status.ExitedWith(c.warning.empty() ? 0 : 1)) << c.logDir;
    EXPECT_EQ(run.err, c.warning.empty() ? "" : "corvessa settings: " + c.warning + "\n");
  }
  ::chmod(locked.c_str(), 0700);
}

// Usage errors exit with 2, apart from the 1 for a settings file with warnings, and print no
// settings at all.
TEST_F(SettingsCommandTest, BadUsageIsOneLine) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {{{"a.ini", "b.ini"}, "one settings file only"},
               {{"--bogus"}, "unknown option --bogus"}};
  for (const auto& c : cases) {
    const ToolRun run = Settings(c.args, dir_.path().string());
    // The first argument labels a failure, so every row needs at least one.
    EXPECT_TRUE(run.status.ExitedWith(2)) << c.args[0];
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("corvessa settings: ") + c.error +
                           "; try 'corvessa settings --help'\n");
  }
}

}  // namespace
