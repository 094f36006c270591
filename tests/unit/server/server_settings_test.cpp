// LoadServerSettings against the fake's settings store: the record it builds
// and the exact framework calls, in order, for a table of settings files.
#include "server/server_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fake/fake_framework.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The scripts store their settings under this path, the test loads from it, and Expand puts it
// into the expected texts. All three have to agree, or the fake would not find the file or the
// texts would differ.
constexpr char kPath[] = "/etc/corvessa/server.ini";

// Expected calls, written briefly: "Section/Key" reads an integer, "Log/Mask"
// the text; other entries are taken as they stand.
std::vector<std::string> Expand(const std::vector<std::string>& brief) {
  std::vector<std::string> calls;
  for (const std::string& entry : brief) {
    const size_t slash = entry.find('/');
    // The parenthesis is tested as well as the slash because a finished text can contain slashes:
    // kExists holds the whole path. Without that test it would be cut at the first slash and
    // turned into a read.
    if (entry.find('(') != std::string::npos || slash == std::string::npos) {
      calls.push_back(entry);
      continue;
    }
    const std::string section = entry.substr(0, slash);
    const std::string key = entry.substr(slash + 1);
    // The closing parenthesis is left off because the text read still has its buffer size to
    // append. "Log/Mask" ends as xnOSReadStringFromINI("/etc/corvessa/server.ini", "Log", "Mask",
    // 260), while "Log/On" simply gets ")".
    const std::string head =
        std::string("(\"") + kPath + "\", \"" + section + "\", \"" + key + "\"";
    calls.push_back(key == "Mask" ? "xnOSReadStringFromINI" + head + ", 260)"
                                  : "xnOSReadIntFromINI" + head + ")");
  }
  return calls;
}

// This string is built at program start, in order of definition within the file, so it has to stay
// above the lists and the case table that copy it.
const std::string kExists = std::string("xnOSDoesFileExist(\"") + kPath + "\")";

// One row of the table. The script prepares the fake, and a field that a row leaves out of the
// expected record keeps the initial value from ServerSettings, so {} means that every default
// survives.
struct SettingsCase {
  const char* name;
  std::function<void(fake::FakeFramework&)> script;
  ServerSettings expected;
  std::vector<std::string> calls;  // brief form, see Expand
};

// The case's name in test output, instead of its bytes.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

// Creates the file and stores its entries, each named "Section/Key". A name needs its slash:
// without one, the whole name would be used as both section and key.
void Keys(fake::FakeFramework& fake,
          std::initializer_list<std::pair<const char*, const char*>> entries) {
  // Added even when the list is empty, which is what separates EmptyFile, where the keys are still
  // asked for, from FileAbsent, where only the existence check is made.
  fake.AddFile(kPath);
  for (const auto& [name, value] : entries) {
    const std::string entry(name);
    const size_t slash = entry.find('/');
    fake.SetIni(kPath, entry.substr(0, slash), entry.substr(slash + 1), value);
  }
}

// The complete sequence for a log that stays off. Log/Level and Log/Mask are missing because they
// are read only after Log/On has given 1.
const std::vector<std::string> kAllIntegerReads = {kExists, "Timeouts/NoClientsExit",
                                                   "Timeouts/NoClientsTakeOver", "Log/On",
                                                   "Counters/ConsequtiveErrors"};

// The part shared by the rows with the log on. It stops at the mask because the next call depends
// on the row: a severity is set only if a mask was read, and the error count is read after that.
const std::vector<std::string> kLogOnReads = {kExists,
                                              "Timeouts/NoClientsExit",
                                              "Timeouts/NoClientsTakeOver",
                                              "Log/On",
                                              "xnLogInitSystem()",
                                              "xnLogSetFileOutput(1)",
                                              "Log/Level",
                                              "Log/Mask"};

// Takes the list by value, so appending a row's last calls leaves the shared constant as it was
// for the other rows.
std::vector<std::string> Plus(std::vector<std::string> calls,
                              std::initializer_list<std::string> more) {
  calls.insert(calls.end(), more);
  return calls;
}

// Works on a copy, so a row can pass a temporary record with its other fields already set.
// snprintf keeps the text inside the array and ends it with a zero, as the later string comparison
// requires.
ServerSettings WithMask(ServerSettings settings, const char* mask) {
  std::snprintf(settings.logMask, sizeof(settings.logMask), "%s", mask);
  return settings;
}

const SettingsCase kCases[] = {
    {"FileAbsent", [](fake::FakeFramework&) {}, {}, {kExists}},
    // The fake then reports the file as existing: only the status says no.
    {"ExistenceUnknown",
     [](fake::FakeFramework& fake) {
       // The stored 7 would give 7,000 µs if the file were read after all, so the default in the
       // record shows that a failed existence check ends the load.
       Keys(fake, {{"Timeouts/NoClientsExit", "7"}});
       fake.ReturnAlways("xnOSDoesFileExist", StatusOsFileStatFailed);
     },
     {},
     {kExists}},
    {"EmptyFile", [](fake::FakeFramework& fake) { Keys(fake, {}); }, {}, kAllIntegerReads},
    {"ZeroExitAndTakeOverIn250Ms",
     [](fake::FakeFramework& fake) {
       // Zero is a valid limit and must not be taken for a missing key. The file holds
       // milliseconds and the record microseconds: 250 * 1000 = 250,000.
       Keys(fake, {{"Timeouts/NoClientsExit", "0"}, {"Timeouts/NoClientsTakeOver", "250"}});
     },
     {.noClientsExit = 0, .noClientsTakeOver = 250'000},
     kAllIntegerReads},
    {"LargestLimitsThatFit",
     [](fake::FakeFramework& fake) {
       // 4,294,967 * 1000 = 4,294,967,000, which is 295 below the largest 32-bit value. One
       // millisecond more no longer fits.
       Keys(fake,
            {{"Timeouts/NoClientsExit", "4294967"}, {"Timeouts/NoClientsTakeOver", "4294967"}});
     },
     {.noClientsExit = 4'294'967'000u, .noClientsTakeOver = 4'294'967'000u},
     kAllIntegerReads},
    // 4,294,968 ms would wrap to 704 µs in 32 bits; the limit saturates instead.
    {"LimitsPastTheFieldSaturate",
     [](fake::FakeFramework& fake) {
       // Covers both ends of the range that saturates: the first value too large after the factor
       // of 1000, and the largest unsigned 32-bit number itself.
       Keys(fake,
            {{"Timeouts/NoClientsExit", "4294968"}, {"Timeouts/NoClientsTakeOver", "4294967295"}});
     },
     {.noClientsExit = UINT32_MAX, .noClientsTakeOver = UINT32_MAX},
     kAllIntegerReads},
    {"ConsequtiveErrorsZeroKeepsOne",
     [](fake::FakeFramework& fake) {
       Keys(fake, {{"Counters/ConsequtiveErrors", "0"}});
     },
     {.maxConsecutiveErrors = 1},
     kAllIntegerReads},
    {"ConsequtiveErrorsFive",
     [](fake::FakeFramework& fake) {
       Keys(fake, {{"Counters/ConsequtiveErrors", "5"}});
     },
     {.maxConsecutiveErrors = 5},
     kAllIntegerReads},
    {"UnreadableKeysKeepDefaultsAndTheRestIsRead",
     [](fake::FakeFramework& fake) {
       // Two kinds of failure around one good key: "12x" is not a number, and the error count gets
       // a failing status below. Only the take-over limit, 40 * 1000 µs, may change.
       Keys(fake, {{"Timeouts/NoClientsExit", "12x"},
                   {"Timeouts/NoClientsTakeOver", "40"},
                   {"Counters/ConsequtiveErrors", "3"}});
       // A usable 3 is stored, yet the read fails, so the count has to stay at its default of 1.
       fake.SetIniStatus(kPath, "Counters", "ConsequtiveErrors", StatusOsFileReadFailed);
     },
     {.noClientsTakeOver = 40'000},
     kAllIntegerReads},
    {"LogOnTwoSkipsLevelAndMask",
     [](fake::FakeFramework& fake) {
       // Only the value 1 turns the log on, not just any value other than zero. Level and mask
       // differ from their defaults here, so reading them would show in the record as well as in
       // the calls.
       Keys(fake, {{"Log/On", "2"}, {"Log/Level", "0"}, {"Log/Mask", "Corvessa"}});
     },
     {},
     kAllIntegerReads},
    {"LogOnUnreadable",
     [](fake::FakeFramework& fake) {
       Keys(fake, {{"Log/On", "1"}, {"Log/Level", "0"}, {"Log/Mask", "Corvessa"}});
       fake.SetIniStatus(kPath, "Log", "On", StatusOsFileReadFailed);
     },
     {},
     kAllIntegerReads},
    {"LogOnLevelWithoutMaskSetsNoSeverity",
     [](fake::FakeFramework& fake) {
       // Without a mask in the file the record keeps "ALL", but that default is not passed to the
       // log: no severity call is expected.
       Keys(fake, {{"Log/On", "1"}, {"Log/Level", "0"}});
     },
     {.logEnabled = true, .logSeverity = 0},
     Plus(kLogOnReads, {"Counters/ConsequtiveErrors"})},
    {"LogOnMaskWithoutLevelGetsThree",
     [](fake::FakeFramework& fake) {
       // The 3 in the expected severity call is the record's default, used because Log/Level is
       // absent.
       Keys(fake, {{"Log/On", "1"}, {"Log/Mask", "Corvessa"}});
     },
     WithMask({.logEnabled = true}, "Corvessa"),
     Plus(kLogOnReads, {"xnLogSetMaskMinSeverity(\"Corvessa\", 3)", "Counters/ConsequtiveErrors"})},
    {"LogOnLevelAndMaskTogether",
     [](fake::FakeFramework& fake) {
       // The mask equals the default, so the record cannot tell whether it was read. The severity
       // call can, since it is made only for a mask that came from the file.
       Keys(fake, {{"Log/On", "1"}, {"Log/Level", "1"}, {"Log/Mask", "ALL"}});
     },
     {.logEnabled = true, .logSeverity = 1},
     Plus(kLogOnReads, {"xnLogSetMaskMinSeverity(\"ALL\", 1)", "Counters/ConsequtiveErrors"})},
    // A mask that does not fit 260 bytes is not read: the default stays and
    // no severity is set.
    {"LogMaskTooLong",
     [](fake::FakeFramework& fake) {
       Keys(fake, {{"Log/On", "1"}, {"Log/Level", "2"}});
       // 260 characters need 261 bytes with the ending zero, so 259 is the longest mask that fits.
       fake.SetIni(kPath, "Log", "Mask", std::string(260, 'm'));
     },
     {.logEnabled = true, .logSeverity = 2},
     Plus(kLogOnReads, {"Counters/ConsequtiveErrors"})},
    // The log operations' results are ignored.
    {"LogOperationsFailing",
     [](fake::FakeFramework& fake) {
       // The error count is the last read of all, so getting 4 shows that the load went on after
       // every failed log call.
       Keys(fake, {{"Log/On", "1"}, {"Log/Mask", "Corvessa"}, {"Counters/ConsequtiveErrors", "4"}});
       fake.ReturnAlways("xnLogInitSystem", StatusLogDirectoryFailed);
       fake.ReturnAlways("xnLogSetFileOutput", StatusLogFileOpenFailed);
       fake.ReturnAlways("xnLogSetMaskMinSeverity", StatusBadArgument);
     },
     WithMask({.maxConsecutiveErrors = 4, .logEnabled = true}, "Corvessa"),
     Plus(kLogOnReads, {"xnLogSetMaskMinSeverity(\"Corvessa\", 3)", "Counters/ConsequtiveErrors"})},
};

// The fake is one object shared by the tests of this program, so it is reset before each case. The
// reference is bound by its initializer before the constructor body runs, although it is declared
// below it.
class LoadServerSettingsTest : public ::testing::TestWithParam<SettingsCase> {
 protected:
  LoadServerSettingsTest() { fake.Reset(); }
  fake::FakeFramework& fake = fake::Fake();
};

TEST_P(LoadServerSettingsTest, BuildsTheRecordWithTheCallsInOrder) {
  const SettingsCase& c = GetParam();
  c.script(fake);
  ::testing::internal::CaptureStdout();
  const ServerSettings settings = LoadServerSettings(kPath);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // whatever the file holds
  EXPECT_EQ(settings.noClientsExit, c.expected.noClientsExit);
  EXPECT_EQ(settings.noClientsTakeOver, c.expected.noClientsTakeOver);
  EXPECT_EQ(settings.maxConsecutiveErrors, c.expected.maxConsecutiveErrors);
  EXPECT_EQ(settings.logEnabled, c.expected.logEnabled);
  EXPECT_EQ(settings.logSeverity, c.expected.logSeverity);
  // Compares up to the ending zero only, so whatever bytes follow the mask in the array do not
  // matter.
  EXPECT_STREQ(settings.logMask, c.expected.logMask);
  // Matches length and order as well as content: an additional, missing or moved call fails the
  // case.
  EXPECT_THAT(fake.CallTexts(), ElementsAreArray(Expand(c.calls)));
}

INSTANTIATE_TEST_SUITE_P(SettingsFiles, LoadServerSettingsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SettingsCase>& param) {
                           // The row's name becomes part of the test's name, so it has to be
                           // unique and made of letters, digits or underscores.
                           return std::string(param.param.name);
                         });

// Writes the defaults out as numbers, which the table leaves implicit. A null path must not even
// lead to an existence check.
TEST(LoadServerSettingsDefaults, NoPathGivesTheDefaultsWithoutAnyCall) {
  fake::Fake().Reset();
  const ServerSettings settings = LoadServerSettings(nullptr);
  EXPECT_EQ(settings.noClientsExit, 5'000'000u);
  EXPECT_EQ(settings.noClientsTakeOver, 100'000u);
  EXPECT_EQ(settings.maxConsecutiveErrors, 1u);
  EXPECT_FALSE(settings.logEnabled);
  EXPECT_EQ(settings.logSeverity, 3);
  EXPECT_STREQ(settings.logMask, "ALL");
  EXPECT_THAT(fake::Fake().Calls(), IsEmpty());
}

// The check of a file (corvessa settings) gets the same record and every
// read's result, and the log is left alone.
TEST(LoadServerSettingsReads, ReportsEachReadAndLeavesTheLogAlone) {
  fake::FakeFramework& fake = fake::Fake();
  fake.Reset();
  // One malformed integer, two good entries and three absent keys, so the statuses below cover
  // each of these outcomes.
  Keys(fake, {{"Timeouts/NoClientsExit", "0.5s"}, {"Log/On", "1"}, {"Log/Mask", "Corvessa"}});
  SettingsReads reads;
  // The last argument keeps the log calls from being made although Log/On is 1. Level and mask are
  // still read, and the mask still reaches the record.
  const ServerSettings settings = LoadServerSettings(kPath, &reads, false);
  EXPECT_TRUE(settings.logEnabled);
  EXPECT_STREQ(settings.logMask, "Corvessa");
  EXPECT_EQ(settings.noClientsExit, 5'000'000u);
  EXPECT_TRUE(reads.fileExists);
  // In the order of kSettingsKeys: exit limit malformed, take-over absent, log on, level absent,
  // mask read, error count absent.
  const XnStatus expected[kSettingsKeyCount] = {StatusOsIniBadInteger, StatusOsIniKeyNotFound,
                                                StatusOk, StatusOsIniKeyNotFound, StatusOk,
                                                StatusOsIniKeyNotFound};
  for (int i = 0; i < kSettingsKeyCount; ++i) {
    // This flag says that the read was made, not that it succeeded, so it is set for absent and
    // malformed keys too.
    EXPECT_TRUE(reads.read[i]) << kSettingsKeys[i].key;
    EXPECT_EQ(reads.status[i], expected[i]) << kSettingsKeys[i].key;
  }
  EXPECT_THAT(fake.CallTexts(),
              ElementsAreArray(Expand({kExists, "Timeouts/NoClientsExit",
                                       "Timeouts/NoClientsTakeOver", "Log/On", "Log/Level",
                                       "Log/Mask", "Counters/ConsequtiveErrors"})));
}

}  // namespace
