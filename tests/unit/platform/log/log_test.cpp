// The framework log on the real platform: switching on and off, file name and
// folder, filtering by mask and severity, and whole lines under threads,
// fork() and SIGKILL.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/telvaro.h"
#include "tests/unit/platform/os/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// One log line taken apart: ParseRecord fills it, RecordsOf and ReadRecords collect it in file
// order, and the tests compare its fields. Date, time, severity and mask stay text, so a test sees
// them just as they were written.
struct Record {
  std::string date;
  std::string time;
  std::string severity;
  std::string mask;
  std::string file;
  unsigned long line = 0;
  std::string text;
};

// Whether `text` has the shape `pattern`, in which 'd' stands for a decimal
// digit and every other character for itself.
bool HasShape(std::string_view text, std::string_view pattern) {
  // The size check keeps pattern[i] in range below and makes a longer or shorter text fail at
  // once.
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    // For a 'd' in the pattern the result hangs on the digit test alone, so a pattern cannot ask
    // for a literal letter d.
    if (pattern[i] == 'd' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

// Parses "date time SEVERITY [mask] file:line text"; nullopt when the line
// does not have that shape.
std::optional<Record> ParseRecord(const std::string& line) {
  // The shape is 24 characters long, its closing blank included, so the severity starts at offset
  // 24.
  constexpr std::string_view kTimeShape = "dddd-dd-dd dd:dd:dd.ddd ";
  // The length is tested first, so the substr has all 24 characters to compare.
  if (line.size() < kTimeShape.size() || !HasShape(line.substr(0, kTimeShape.size()), kTimeShape)) {
    return std::nullopt;
  }
  Record record;
  record.date = line.substr(0, 10);
  record.time = line.substr(11, 12);
  // For "INFO [M] a.cpp:12 hi" after the time, the severity ends at 28, the '[' is at 29, the "] "
  // at 31 and the place starts at 33.
  const size_t severityEnd = line.find(' ', kTimeShape.size());
  // Skipping a run of blanks accepts a severity that is padded to a fixed width.
  const size_t maskStart = line.find_first_not_of(' ', severityEnd);
  const size_t maskEnd = line.find("] ", maskStart);
  // A failed search passes npos on to the next one, which then finds nothing either, so checking
  // all three afterwards is enough. The order matters: line[maskStart] is read after maskStart is
  // known to be valid.
  if (severityEnd == std::string::npos || maskStart == std::string::npos ||
      line[maskStart] != '[' || maskEnd == std::string::npos) {
    return std::nullopt;
  }
  record.severity = line.substr(kTimeShape.size(), severityEnd - kTimeShape.size());
  record.mask = line.substr(maskStart + 1, maskEnd - maskStart - 1);
  const size_t placeStart = maskEnd + 2;
  const size_t placeEnd = line.find(' ', placeStart);
  // The blank after the place is required even when the text is empty; then placeEnd + 1 equals
  // the line's length and substr gives "".
  if (placeEnd == std::string::npos) return std::nullopt;
  const std::string place = line.substr(placeStart, placeEnd - placeStart);
  // Searching from the right lets the file part hold colons itself; the last colon is the one
  // before the line number.
  const size_t colon = place.rfind(':');
  // With one or more digits and nothing else after the colon, std::stoul below meets no sign,
  // blank or trailing text.
  if (colon == std::string::npos || colon + 1 == place.size() ||
      place.find_first_not_of("0123456789", colon + 1) != std::string::npos) {
    return std::nullopt;
  }
  record.file = place.substr(0, colon);
  record.line = std::stoul(place.substr(colon + 1));
  record.text = line.substr(placeEnd + 1);
  return record;
}

// Binary mode and stream buffer iterators keep each byte, line ends and NULs included. A file that
// cannot be opened reads as an empty string.
std::string ReadWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every line of `file` as a record; fails the test on a partial or
// malformed line.
std::vector<Record> RecordsOf(const std::string& contents) {
  std::vector<Record> records;
  // An empty log is valid and has no records; the check also keeps back() from being called on an
  // empty string.
  if (contents.empty()) return records;
  // The checks here are EXPECT, not ASSERT, because a fatal assertion needs a function that
  // returns void. The lines that do parse are still returned, so the caller's own checks show more
  // of what went wrong.
  EXPECT_EQ(contents.back(), '\n') << "the log ends with a partial line";
  std::istringstream lines(contents);
  for (std::string line; std::getline(lines, line);) {
    std::optional<Record> record = ParseRecord(line);
    // At most 200 characters are printed, since some tests write lines of several thousand.
    EXPECT_TRUE(record.has_value()) << "malformed line: " << line.substr(0, 200);
    if (record) records.push_back(*record);
  }
  return records;
}

std::vector<Record> ReadRecords(const fs::path& file) { return RecordsOf(ReadWhole(file)); }

std::vector<std::string> Texts(const std::vector<Record>& records) {
  std::vector<std::string> texts;
  for (const Record& record : records) texts.push_back(record.text);
  return texts;
}

// The log runs in a folder of its own that does not exist yet (two levels
// below the temporary folder); the log is closed after each test.
class LogTest : public ::testing::Test {
 protected:
  // The environment variable has to point to the test's folder before a test turns on file output.
  // Its former value is kept aside because the environment is shared by the whole process.
  void SetUp() override {
    if (const char* saved = std::getenv("TELVARO_LOG_DIR")) savedLogDir_ = saved;
    ::setenv("TELVARO_LOG_DIR", logDir_.c_str(), 1);
  }

  void TearDown() override {
    // The result is ignored: a test that has closed the log itself gets StatusLogNotInitialized
    // here. Closing comes before temp_ is destroyed, so no log is open while its folder goes away.
    xnLogClose();
    // The optional tells a variable that was unset from one that was set to an empty string, and
    // each is restored as it was.
    if (savedLogDir_) {
      ::setenv("TELVARO_LOG_DIR", savedLogDir_->c_str(), 1);
    } else {
      ::unsetenv("TELVARO_LOG_DIR");
    }
  }

  // Two steps are needed: initializing turns the log on, and the second call gives it a file. A
  // fatal failure in here leaves this helper but not the calling test.
  static void StartFileLog() {
    ASSERT_EQ(xnLogInitSystem(), StatusOk);
    ASSERT_EQ(xnLogSetFileOutput(1), StatusOk);
  }

  // The log files in `folder`, oldest name first.
  static std::vector<fs::path> LogFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    // With the error_code overload a missing folder gives an empty list instead of an exception.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
      files.push_back(entry.path());
    }
    // Directory order is unspecified. The names share the program prefix and go on with the start
    // time, so sorting by name puts one process's files in order of creation.
    std::sort(files.begin(), files.end());
    return files;
  }

  // The texts of the records of each log file, oldest name first. Within one
  // second a second name gets "_2", which sorts after the first one.
  std::vector<std::vector<std::string>> TextsPerFile() const {
    std::vector<std::vector<std::string>> texts;
    for (const fs::path& file : LogFiles(logDir_)) texts.push_back(Texts(ReadRecords(file)));
    return texts;
  }

  // The records of the one log file; fails the test when there is not exactly one.
  std::vector<Record> OnlyFileRecords() const {
    const std::vector<fs::path> files = LogFiles(logDir_);
    // The count is a non-fatal check, so the return below has to handle the wrong count itself and
    // gives an empty list for it.
    EXPECT_EQ(files.size(), 1u);
    return files.size() == 1 ? ReadRecords(files[0]) : std::vector<Record>{};
  }

  // Must stay declared before logDir_: members are initialized in this order, and logDir_ is built
  // from temp_.path().
  telvaro::testing::TempDir temp_;
  const fs::path logDir_ = temp_.path() / "nested" / "logs";
  std::optional<std::string> savedLogDir_;
};

// The UTC instant of "YYYY?MM?DD?hh?mm?ss" (any separators), to the second.
std::chrono::system_clock::time_point ParseUtc(const std::string& text) {
  using namespace std::chrono;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  // "%*c" eats one separator of whatever kind. Without it the '-' in "-05" would be read as a
  // minus sign. Scanning stops after the seconds, so the milliseconds of a record's time are
  // dropped.
  EXPECT_EQ(std::sscanf(text.c_str(), "%d%*c%d%*c%d%*c%d%*c%d%*c%d", &y, &mo, &d, &h, &mi, &sec), 6)
      << text;
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                            day{static_cast<unsigned>(d)}};
  // sys_days counts from the epoch in UTC whatever the local time zone, so a log stamped in local
  // time would miss the expected range wherever the zone has an offset.
  return sys_days{date} + hours{h} + minutes{mi} + seconds{sec};
}

TEST_F(LogTest, WritesNamedFileWithOneLinePerRecord) {
  // Taken before the log starts; together with `latest` it brackets both the time in the file name
  // and the time in the record.
  const auto before = std::chrono::system_clock::now();
  StartFileLog();
  // The number is handed over by the caller, so the test compares with this variable and does not
  // depend on where the two calls stand in the source.
  const uint32_t line = __LINE__;
  // The newline at the end of the format must not give an empty extra line: two records are
  // expected in all, and this one's text ends at "server".
  xnLogWrite("Corvessa", kLogSeverityInfo, __FILE__, line, "Starting %s\n", "server");
  xnLogWrite("Corvessa", kLogSeverityError, __FILE__, line + 1, "Failed: %d", 65565);
  ASSERT_EQ(xnLogClose(), StatusOk);

  ASSERT_TRUE(fs::is_directory(logDir_));
  const std::vector<fs::path> files = LogFiles(logDir_);
  ASSERT_EQ(files.size(), 1u);
  // <program>_<YYYY-MM-DDTHH-MM-SS>_<pid>.log
  const std::string fileName = files[0].filename().string();
  const std::string program = std::string(program_invocation_short_name) + "_";
  const std::string ending = "_" + std::to_string(::getpid()) + ".log";
  constexpr std::string_view kStartShape = "dddd-dd-ddTdd-dd-dd";
  // Fatal, because the substr calls below cut at fixed offsets and would throw on a name that is
  // too short.
  ASSERT_EQ(fileName.size(), program.size() + kStartShape.size() + ending.size()) << fileName;
  EXPECT_EQ(fileName.substr(0, program.size()), program);
  const std::string start = fileName.substr(program.size(), kStartShape.size());
  EXPECT_TRUE(HasShape(start, kStartShape)) << fileName;
  EXPECT_EQ(fileName.substr(program.size() + kStartShape.size()), ending);
  // The name carries whole seconds. A log started at 12.7 s is named 12, which would lie before an
  // unrounded `before` of 12.6 s.
  const auto earliest = std::chrono::floor<std::chrono::seconds>(before);
  const auto latest = std::chrono::system_clock::now();
  const auto started = ParseUtc(start);
  EXPECT_GE(started, earliest);
  EXPECT_LE(started, latest);

  const std::vector<Record> records = ReadRecords(files[0]);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].severity, "INFO");
  EXPECT_EQ(records[0].mask, "Corvessa");
  // The call passed __FILE__, which may hold a path; the record is expected to keep just its last
  // component.
  EXPECT_EQ(records[0].file, "log_test.cpp");
  EXPECT_EQ(records[0].line, line);
  EXPECT_EQ(records[0].text, "Starting server");
  EXPECT_EQ(records[1].severity, "ERROR");
  EXPECT_EQ(records[1].line, line + 1);
  EXPECT_EQ(records[1].text, "Failed: 65565");
  const auto written = ParseUtc(records[0].date + " " + records[0].time);
  EXPECT_GE(written, earliest);
  EXPECT_LE(written, latest);
}

TEST_F(LogTest, DropsRecordsBeforeInitAndAfterClose) {
  xnLogWrite("Corvessa", kLogSeverityError, __FILE__, __LINE__, "before init");
  // Switching on file output and setting a minimum are both refused until the log is initialized,
  // so neither can be prepared ahead of it.
  EXPECT_EQ(xnLogSetFileOutput(1), StatusLogNotInitialized);
  EXPECT_EQ(xnLogSetMaskMinSeverity("Corvessa", kLogSeverityVerbose), StatusLogNotInitialized);
  EXPECT_EQ(xnLogClose(), StatusLogNotInitialized);
  EXPECT_FALSE(fs::exists(logDir_)) << "nothing is created while the log is off";

  StartFileLog();
  xnLogWrite("Corvessa", kLogSeverityError, __FILE__, __LINE__, "while on");
  ASSERT_EQ(xnLogClose(), StatusOk);
  // xnLogWrite reports nothing to its caller, so a dropped record shows only by its absence from
  // the file read below.
  xnLogWrite("Corvessa", kLogSeverityError, __FILE__, __LINE__, "after close");
  EXPECT_EQ(xnLogClose(), StatusLogNotInitialized);

  EXPECT_THAT(Texts(OnlyFileRecords()), ElementsAre("while on"));
}

TEST_F(LogTest, InitAfterCloseOpensANewFile) {
  StartFileLog();
  xnLogWrite("M", kLogSeverityInfo, __FILE__, __LINE__, "first run");
  ASSERT_EQ(xnLogClose(), StatusOk);
  // Both runs have the same program and process id and usually fall in the same second, so the
  // second file needs a name of its own or "first run" would share or lose its file.
  StartFileLog();
  xnLogWrite("M", kLogSeverityInfo, __FILE__, __LINE__, "second run");
  ASSERT_EQ(xnLogClose(), StatusOk);

  EXPECT_THAT(TextsPerFile(), ElementsAre(ElementsAre("first run"), ElementsAre("second run")));
}

TEST_F(LogTest, FileOutputCanBeSwitchedOffAndOnAgain) {
  StartFileLog();
  // Had this call opened another file, the comparison at the end would see three files instead of
  // two.
  EXPECT_EQ(xnLogSetFileOutput(1), StatusOk) << "a second call keeps the open file";
  xnLogWrite("M", kLogSeverityInfo, __FILE__, __LINE__, "to the first file");
  ASSERT_EQ(xnLogSetFileOutput(0), StatusOk);
  // The log is still on but has no output. The record is lost for good; it is not held back for
  // the next file.
  xnLogWrite("M", kLogSeverityInfo, __FILE__, __LINE__, "nowhere");
  // Switching on again starts a new file and does not append to the first one.
  ASSERT_EQ(xnLogSetFileOutput(1), StatusOk);
  xnLogWrite("M", kLogSeverityInfo, __FILE__, __LINE__, "to the second file");
  ASSERT_EQ(xnLogClose(), StatusOk);

  EXPECT_THAT(TextsPerFile(),
              ElementsAre(ElementsAre("to the first file"), ElementsAre("to the second file")));
}

TEST_F(LogTest, KeepsRecordsFromTheirMasksMinimumOn) {
  StartFileLog();
  // The minimum itself is kept: with Warning as 2, severities 2 and 3 pass and 0 and 1 are
  // dropped.
  ASSERT_EQ(xnLogSetMaskMinSeverity("Corvessa", kLogSeverityWarning), StatusOk);
  for (XnLogSeverity severity = kLogSeverityVerbose; severity <= kLogSeverityError; ++severity) {
    xnLogWrite("Corvessa", severity, __FILE__, __LINE__, "Corvessa %d", severity);
    xnLogWrite("Other", severity, __FILE__, __LINE__, "Other %d", severity);
  }
  // Masks are matched without regard to case. Were "CORVESSA" a mask of its own, it would have no
  // minimum and this Info record would be kept.
  xnLogWrite("CORVESSA", kLogSeverityInfo, __FILE__, __LINE__, "other case, info");
  xnLogWrite("corvessa", kLogSeverityError, __FILE__, __LINE__, "other case, error");
  // A later call replaces the earlier minimum, so it can be lowered as well as raised.
  ASSERT_EQ(xnLogSetMaskMinSeverity("Corvessa", kLogSeverityVerbose), StatusOk);
  xnLogWrite("Corvessa", kLogSeverityVerbose, __FILE__, __LINE__, "lowered");

  // "Other" has no minimum: every record of it is kept.
  EXPECT_THAT(Texts(OnlyFileRecords()),
              ElementsAre("Other 0", "Other 1", "Corvessa 2", "Other 2", "Corvessa 3", "Other 3",
                          "other case, error", "lowered"));
}

TEST_F(LogTest, AllSetsEveryMaskIncludingOnesFirstSeenLater) {
  StartFileLog();
  // Sets a low minimum first, to show that "ALL" also replaces what a mask was given before.
  ASSERT_EQ(xnLogSetMaskMinSeverity("Known", kLogSeverityVerbose), StatusOk);
  ASSERT_EQ(xnLogSetMaskMinSeverity("ALL", kLogSeverityError), StatusOk);
  xnLogWrite("Known", kLogSeverityWarning, __FILE__, __LINE__, "Known warning");
  xnLogWrite("Known", kLogSeverityError, __FILE__, __LINE__, "Known error");
  // "New" has not been named before, yet the minimum from "ALL" holds for it: the warning is
  // dropped and the error kept.
  xnLogWrite("New", kLogSeverityWarning, __FILE__, __LINE__, "New warning");
  xnLogWrite("New", kLogSeverityError, __FILE__, __LINE__, "New error");
  // A severity above Error passes the minimum like any higher number and is written as its digits,
  // having no name.
  xnLogWrite("New", 9, __FILE__, __LINE__, "New severity 9");
  // A mask's own minimum set after "ALL" overrides it for that mask only.
  ASSERT_EQ(xnLogSetMaskMinSeverity("New", kLogSeverityVerbose), StatusOk);
  xnLogWrite("New", kLogSeverityVerbose, __FILE__, __LINE__, "New verbose");
  // Dropped, because "Third" still falls under the Error minimum from "ALL"; the exception made
  // for "New" does not reach it.
  xnLogWrite("Third", kLogSeverityInfo, __FILE__, __LINE__, "Third info");
  // The word is recognized in lower case too, and the new minimum lets the same Info record
  // through on the next call.
  ASSERT_EQ(xnLogSetMaskMinSeverity("all", kLogSeverityVerbose), StatusOk);
  xnLogWrite("Third", kLogSeverityInfo, __FILE__, __LINE__, "Third info after all");
  // -1 lies below Verbose, which is 0, so even the lowest minimum drops it.
  xnLogWrite("Third", -1, __FILE__, __LINE__, "Third severity -1");

  // The log is still open here, so the test also relies on a record being readable from the file
  // once xnLogWrite has returned.
  const std::vector<Record> records = OnlyFileRecords();
  EXPECT_THAT(Texts(records), ElementsAre("Known error", "New error", "New severity 9",
                                          "New verbose", "Third info after all"));
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[2].severity, "9");
}

TEST_F(LogTest, MasksNullArgumentsAndDropsRecordsWithoutMaskOrFormat) {
  StartFileLog();
  EXPECT_EQ(xnLogSetMaskMinSeverity(nullptr, kLogSeverityError), StatusNullArgument);
  // A record without a mask is dropped without a crash; one without a file name, as in the next
  // call, is kept with "?" in its place.
  xnLogWrite(nullptr, kLogSeverityError, __FILE__, __LINE__, "no mask");
  xnLogWrite("M", kLogSeverityError, nullptr, 3, "no file");
  ASSERT_EQ(xnLogClose(), StatusOk);
  const std::vector<Record> records = OnlyFileRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].file, "?");
  EXPECT_EQ(records[0].text, "no file");
}

TEST_F(LogTest, DefaultFolderIsLogInTheWorkingDirectory) {
  ::unsetenv("TELVARO_LOG_DIR");
  const fs::path savedWorkingDirectory = fs::current_path();
  // The default folder is relative, so the test moves into its temporary folder to keep "Log" out
  // of the directory it was started in.
  fs::current_path(temp_.path());
  StartFileLog();
  xnLogWrite("M", kLogSeverityInfo, __FILE__, __LINE__, "default folder");
  ASSERT_EQ(xnLogClose(), StatusOk);
  fs::current_path(savedWorkingDirectory);

  const std::vector<fs::path> files = LogFiles(temp_.path() / "Log");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_THAT(Texts(ReadRecords(files[0])), ElementsAre("default folder"));
}

TEST_F(LogTest, ReportsAFolderThatCannotBeMade) {
  // A regular file stands where a parent folder is needed, so creating "logs" below it fails even
  // for a user whom permissions would not stop.
  const std::string blocker = temp_.WriteFile("plain-file", "x");
  ::setenv("TELVARO_LOG_DIR", (blocker + "/logs").c_str(), 1);
  // Initializing succeeds all the same: the folder matters once file output is asked for.
  ASSERT_EQ(xnLogInitSystem(), StatusOk);
  EXPECT_EQ(xnLogSetFileOutput(1), StatusLogDirectoryFailed);
  // With no file behind the log, the write must simply return.
  xnLogWrite("M", kLogSeverityError, __FILE__, __LINE__, "nowhere to go");
  EXPECT_EQ(xnLogClose(), StatusOk) << "the log stayed on without file output";
}

TEST_F(LogTest, ThreadsWriteWholeLinesInTheirOwnOrder) {
  constexpr int kThreads = 8;
  constexpr int kRecordsPerThread = 300;
  StartFileLog();
  std::vector<std::thread> writers;
  for (int thread = 0; thread < kThreads; ++thread) {
    // `thread` is captured by value, as the loop changes it while earlier writers are already
    // running.
    writers.emplace_back([thread] {
      for (int record = 0; record < kRecordsPerThread; ++record) {
        // Lengths up to ~3 KiB, so records are far from atomic by accident.
        const std::string payload(static_cast<size_t>((record * 37 + thread * 101) % 3000), 'p');
        xnLogWrite("Threads", kLogSeverityInfo, __FILE__, __LINE__, "%d %d %s", thread, record,
                   payload.c_str());
      }
    });
  }
  // Every writer has to finish before the log is closed, or its remaining records would be
  // dropped.
  for (std::thread& writer : writers) writer.join();
  ASSERT_EQ(xnLogClose(), StatusOk);

  const std::vector<Record> records = OnlyFileRecords();
  // 8 threads with 300 records each make 2400 lines; a lost or split record changes the count or
  // fails in the parser.
  ASSERT_EQ(records.size(), static_cast<size_t>(kThreads * kRecordsPerThread));
  // Holds, for each thread, the record number expected next. How the threads interleave is left
  // open; the order within one thread is not.
  std::vector<int> next(kThreads, 0);
  for (const Record& record : records) {
    int thread = -1;
    int number = -1;
    char space = 0;
    std::istringstream fields(record.text);
    // After std::noskipws the char takes exactly the blank before the payload, so tellg() points
    // to the payload's first character. With skipping on, it would swallow that blank and the
    // first 'p'. The payload can be empty, as for record 0 of thread 0.
    fields >> thread >> number >> std::noskipws >> space;
    // Fatal, because `thread` is used as an index on the next line.
    ASSERT_TRUE(thread >= 0 && thread < kThreads) << record.text.substr(0, 40);
    EXPECT_EQ(number, next[static_cast<size_t>(thread)]++);
    const std::string payload = record.text.substr(static_cast<size_t>(fields.tellg()));
    // The length is worked out again from the two numbers: record 100 of thread 2 has (3700 + 202)
    // % 3000 = 902 characters. Bytes from another record would change it.
    EXPECT_EQ(payload, std::string(static_cast<size_t>((number * 37 + thread * 101) % 3000), 'p'));
  }
}

// fork() while another thread is logging: the child's log is not left
// locked, so its own record gets written and it ends.
TEST_F(LogTest, ChildForkedWhileAnotherThreadLogsCanLog) {
  constexpr int kForks = 20;
  StartFileLog();
  std::atomic<bool> stop{false};
  // Writes without a pause, to make it likely that a fork happens while this thread is inside
  // xnLogWrite.
  std::thread writer([&stop] {
    while (!stop) xnLogWrite("Fork", kLogSeverityInfo, __FILE__, __LINE__, "parent");
  });
  int childrenEnded = 0;
  for (int round = 0; round < kForks; ++round) {
    // The child has a copy of the forking thread alone. A lock held by the writer at this moment
    // would be copied as locked, with no thread left in the child to release it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // _exit follows at once and flushes no stdio buffers, so the record must have left the
      // process when this call returns. It also keeps the child from running the rest of the test.
      xnLogWrite("Fork", kLogSeverityInfo, __FILE__, __LINE__, "child");
      ::_exit(0);
    }
    int status = 0;
    pid_t ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // WNOHANG makes waitpid return 0 while the child is running. Polling against a deadline turns
    // a deadlock in the child into a test failure instead of a hang.
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Still running after 30 seconds: the child is killed and reaped, so no process outlives the
    // test.
    if (ended == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ADD_FAILURE() << "a forked child hung in xnLogWrite";
      break;
    }
    childrenEnded += (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? 1 : 0;
  }
  // Must come before join(), or the writer would loop forever.
  stop = true;
  writer.join();
  ASSERT_EQ(xnLogClose(), StatusOk);

  EXPECT_EQ(childrenEnded, kForks);
  const std::vector<std::string> texts = Texts(OnlyFileRecords());
  // The children write to the file they inherited from the parent: there is still a single log
  // file, and it holds one whole "child" line for each fork.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "child"), kForks);
}

// A child writes records as fast as it can and is SIGKILLed while doing so:
// every record is whole but the last, which the kill may cut short (a fatal
// signal stops a write to a regular file between two pages, so no writer can
// promise more); what it holds is the start of the next record.
TEST_F(LogTest, KilledWriterLeavesWholeRecordsButACutLastOne) {
  // The pipe lets the child tell its parent that records have been written, so the kill cannot
  // come too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const std::string payload(2000, 'k');
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    // The parent never starts the log in this test. The child does, which is why the file name
    // checked below carries the child's process id.
    if (xnLogInitSystem() != StatusOk || xnLogSetFileOutput(1) != StatusOk) ::_exit(1);
    for (unsigned long record = 0;; ++record) {
      xnLogWrite("Crash", kLogSeverityInfo, __FILE__, __LINE__, "%lu %s", record, payload.c_str());
      // Records 0 to 10 have been written by now, eleven in all, which is what the check for more
      // than 10 records relies on. The loop goes on until the kill.
      if (record == 10) {
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
      }
    }
  }
  ::close(ready[1]);
  pollfd waitForChild{ready[0], POLLIN, 0};
  // Waits at most 60 seconds. A child that exits early closes its end of the pipe and also wakes
  // the poll; the check for SIGKILL then tells that case apart.
  const bool childRunning = ::poll(&waitForChild, 1, 60000) == 1;
  ::kill(child, SIGKILL);
  int status = 0;
  // Waiting for the child comes before reading the file, so that it is no longer growing.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(ready[0]);
  // Checked after the child has been killed and reaped, so a failure leaves no endless writer
  // behind.
  ASSERT_TRUE(childRunning) << "the child never reported its first records";
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  const std::vector<fs::path> files = LogFiles(logDir_);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].filename().string().find("_" + std::to_string(child) + ".log"),
            std::string::npos);
  std::string contents = ReadWhole(files[0]);
  // What follows the last newline is the cut record, or "" when the kill fell between two records.
  // With no newline at all, npos + 1 wraps to 0 and the whole contents count as cut.
  const std::string cut = contents.substr(contents.rfind('\n') + 1);
  // The remainder is empty or ends with a newline, as RecordsOf demands.
  contents.resize(contents.size() - cut.size());
  const std::vector<Record> records = RecordsOf(contents);
  ASSERT_GT(records.size(), 10u);
  for (size_t i = 0; i < records.size(); ++i) {
    // Comparing with the index proves that no record is missing, repeated or out of order before
    // the cut. Fatal, so that one gap does not report each later record as well.
    ASSERT_EQ(records[i].text, std::to_string(i) + " " + payload) << "record " << i;
  }
  // The cut record: its line so far, and of its text no more than a start.
  const std::string next = std::to_string(records.size()) + " " + payload;
  // The 8 is the length of "[Crash] ". The blank found after it ends the file and line, so the
  // text starts at text + 1.
  const size_t text = cut.find(' ', cut.find("[Crash] ") + 8);
  // The cut can fall before the mask or inside the file name; then there is no text to compare.
  if (cut.find("[Crash] ") != std::string::npos && text != std::string::npos) {
    // If the cut line holds "11 kkk", the first 6 characters of the expected record 11 must be the
    // same.
    EXPECT_EQ(next.compare(0, cut.size() - text - 1, cut, text + 1), 0) << cut;
  }
  // The 64 leaves room for what stands before the text: 24 for the time, 5 for "INFO ", 8 for the
  // mask and 17 for file and line, 54 in all.
  EXPECT_LT(cut.size(), next.size() + 64) << cut;
}

}  // namespace
