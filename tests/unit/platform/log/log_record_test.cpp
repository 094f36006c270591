// The record format of the log: fields, severity words, line breaks and the
// cut of overlong records.
#include "platform/log/log_record.h"

#include <chrono>
#include <cstdarg>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace telvaro {
namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::StartsWith;

// Formats records at one fixed time and compares them with the exact text expected. The variadic
// `Record` helper passes its arguments on as a `va_list` and returns the bytes written, so each
// test states just the fields it varies. The first tests fix the layout, the severity column and
// the handling of line breaks. The cut tests measure the prefix with an empty text first, then
// build texts around the capacity that leaves.
const std::chrono::system_clock::time_point kTime =
    std::chrono::sys_days{std::chrono::December / 18 / 2026} + 10h + 17min + 32s + 123987us;

// The attribute lets the compiler check the arguments from the sixth on against the fifth, the
// format. GCC takes it in this place on a declaration but not on a definition, hence the separate
// prototype.
std::string Record(XnLogSeverity severity, const char* mask, const char* file, uint32_t line,
                   const char* format, ...) __attribute__((format(printf, 5, 6)));

std::string Record(XnLogSeverity severity, const char* mask, const char* file, uint32_t line,
                   const char* format, ...) {
  LogRecordBuffer buffer;
  va_list arguments;
  va_start(arguments, format);
  const size_t length =
      FormatLogRecord(buffer, kTime, severity, mask, file, line, format, arguments);
  va_end(arguments);
  // Built from the returned length, so the helper does not rely on a terminating zero in the
  // buffer.
  return std::string(buffer.data(), length);
}

TEST(LogRecordTest, HoldsEveryFieldOnOneLine) {
  // The time's 123987 microseconds show as .123, so they are cut and not rounded to .124. The path
  // is reduced to its last part.
  EXPECT_EQ(Record(kLogSeverityInfo, "Corvessa", "/src/server/main.cpp", 42, "Starting %s %d\n",
                   "server", 7),
            "2026-12-18 10:17:32.123 INFO    [Corvessa] main.cpp:42 Starting server 7\n");
  EXPECT_EQ(Record(kLogSeverityError, "Telvaro", nullptr, 0, "x"),
            "2026-12-18 10:17:32.123 ERROR   [Telvaro] ?:0 x\n");
  // The largest 32-bit line number; treated as signed it would show as -1.
  EXPECT_EQ(Record(kLogSeverityWarning, "M", "plain.cpp", 4294967295u, "x"),
            "2026-12-18 10:17:32.123 WARNING [M] plain.cpp:4294967295 x\n");
}

TEST(LogRecordTest, NamesSeveritiesAndShowsOtherValuesAsNumbers) {
  // The field is seven characters wide plus a space, so 7 is followed by seven spaces. A longer
  // value such as 2147483647 is not cut and just pushes the rest along.
  const struct {
    XnLogSeverity severity;
    const char* field;
  } cases[] = {{kLogSeverityVerbose, "VERBOSE "},
               {kLogSeverityInfo, "INFO    "},
               {kLogSeverityWarning, "WARNING "},
               {kLogSeverityError, "ERROR   "},
               {7, "7       "},
               {-1, "-1      "},
               {2147483647, "2147483647 "}};
  for (const auto& c : cases) {
    EXPECT_EQ(Record(c.severity, "M", "f.cpp", 1, "t"),
              std::string("2026-12-18 10:17:32.123 ") + c.field + "[M] f.cpp:1 t\n")
        << c.severity;
  }
}

TEST(LogRecordTest, DropsOneTrailingNewlineAndTurnsOtherLineBreaksIntoSpaces) {
  const std::string prefix = "2026-12-18 10:17:32.123 INFO    [M] f.cpp:1 ";
  // Breaks are replaced one by one, so a CR LF inside the text gives two spaces. The one dropped
  // at the end must be an LF: a final CR becomes a space.
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"plain", "plain"}, {"one\n", "one"},     {"\n", ""},      {"two\n\n", "two "},
      {"a\nb", "a b"},    {"a\r\nb\n", "a  b"}, {"cr\r", "cr "}, {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Record(kLogSeverityInfo, "M", "f.cpp", 1, "%s", c.text), prefix + c.shown + "\n")
        << c.text;
  }
  // The mask and the file name get the same treatment, as a break in either would split the record
  // too.
  EXPECT_EQ(Record(kLogSeverityInfo, "a\nmask", "dir/f\r.cpp", 1, "t"),
            "2026-12-18 10:17:32.123 INFO    [a mask] f .cpp:1 t\n");
}

TEST(LogRecordTest, MarksATextThatCannotBeFormatted) {
  // A non-ASCII wide character has no multibyte form in the "C" locale.
  EXPECT_EQ(Record(kLogSeverityInfo, "M", "f.cpp", 1, "%ls", L"\u00e9"),
            "2026-12-18 10:17:32.123 INFO    [M] f.cpp:1 (unformattable text)\n");
}

// `fittingText_` is computed from `prefixLength_`, so the two must stay in this order. The prefix
// here is 44 bytes, the size of the empty record less its newline, which leaves the capacity minus
// 45 for text.
class LogRecordCutTest : public ::testing::Test {
 protected:
  // Bytes before the text in a record of mask "M", file "f.cpp", line 1.
  const size_t prefixLength_ = Record(kLogSeverityInfo, "M", "f.cpp", 1, "%s", "").size() - 1;
  // The longest text that fits a record with its LF.
  const size_t fittingText_ = kLogRecordCapacity - 1 - prefixLength_;
};

TEST_F(LogRecordCutTest, KeepsATextThatJustFits) {
  const std::string text(fittingText_, 'x');
  const std::string record = Record(kLogSeverityInfo, "M", "f.cpp", 1, "%s", text.c_str());
  EXPECT_EQ(record.size(), kLogRecordCapacity);
  EXPECT_THAT(record, EndsWith("xxx\n"));
  // Its trailing LF is dropped, so it still fits.
  const std::string withNewline = Record(kLogSeverityInfo, "M", "f.cpp", 1, "%s\n", text.c_str());
  EXPECT_EQ(withNewline, record);
}

TEST_F(LogRecordCutTest, CutsALongerTextAndMarksIt) {
  // One byte over, two bytes over and far over: the dots replace the end of what would fit, so the
  // record is exactly full in each case.
  for (const size_t length : {fittingText_ + 1, fittingText_ + 2, size_t{100000}}) {
    const std::string text(length, 'x');
    const std::string record = Record(kLogSeverityInfo, "M", "f.cpp", 1, "%s\n", text.c_str());
    EXPECT_EQ(record.size(), kLogRecordCapacity) << length;
    EXPECT_THAT(record, EndsWith("xx...\n")) << length;
    // The first newline is also the last byte, so the cut neither loses the record's end nor
    // leaves the text's own newline inside.
    EXPECT_EQ(record.find('\n'), record.size() - 1) << length;
  }
}

TEST_F(LogRecordCutTest, CutsAnOverlongMask) {
  // Longer than a whole record, so the cut falls within the mask, and the file, line and text
  // after it do not appear.
  const std::string mask(3 * kLogRecordCapacity, 'm');
  const std::string record = Record(kLogSeverityInfo, mask.c_str(), "f.cpp", 1, "text");
  EXPECT_EQ(record.size(), kLogRecordCapacity);
  EXPECT_THAT(record, StartsWith("2026-12-18 10:17:32.123 INFO    [mmm"));
  EXPECT_THAT(record, EndsWith("mm...\n"));
}

}  // namespace
}  // namespace telvaro
