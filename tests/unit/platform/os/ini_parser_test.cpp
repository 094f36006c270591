// The INI parser on text in memory: the syntax, first-wins lookup, integer
// parsing, and hostile input.
#include "platform/os/ini_parser.h"

#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace telvaro {
namespace {

using namespace std::string_literals;

// Runs FindIniValue and ParseIniUnsigned on strings held in memory and compares the status and the
// output value with what is expected. Lookups are driven by a table of small texts, one
// parameterised test per row, where a null expected value stands for a failed lookup. Two further
// lookup tests cover a very long line and seeded random text, for which the shape of a found value
// is checked instead of its content. The integer tests use a table of accepted and refused
// strings. Refused input must leave the output as it was, so the outputs start from marker values
// there.
struct FindCase {
  const char* name;
  // A std::string and not a char pointer, because some rows hold NUL bytes in the middle of the
  // text.
  std::string text;
  const char* section;
  const char* key;
  const char* expected;  // null: StatusOsIniKeyNotFound
};

// Prints the case name, so a failed row is found at once.
void PrintTo(const FindCase& c, std::ostream* out) { *out << c.name; }

class FindIniValueTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindIniValueTest, FindsTheDocumentedValue) {
  const FindCase& c = GetParam();
  // The marker shows whether a failed lookup wrote to the output.
  std::string_view value = "untouched";
  const XnStatus status = FindIniValue(c.text, c.section, c.key, &value);
  if (c.expected == nullptr) {
    EXPECT_EQ(status, StatusOsIniKeyNotFound);
    EXPECT_EQ(value, "untouched");
  } else {
    ASSERT_EQ(status, StatusOk);
    EXPECT_EQ(value, c.expected);
  }
}

// Rows with a NUL byte carry the s suffix, which keeps the literal's full length. Without it the
// conversion from a char pointer would stop at the first NUL: "[Log]\nOn=1\0x\nOn=2\n" would
// shrink to "[Log]\nOn=1", and the lookup would see a usable first line.
const FindCase kFindCases[] = {
    {"plain", "[Log]\nOn=1\n", "Log", "On", "1"},
    {"no final line end", "[Log]\nOn=1", "Log", "On", "1"},
    {"blanks around names and values", " \t[ Log ]\t \n \tOn \t=\t 1 \t\n", "Log", "On", "1"},
    {"names inside keep their blanks", "[My Section]\nLong Key = a b \n", "My Section", "Long Key",
     "a b"},
    {"section and key ignore ASCII case", "[LOG]\noN=1\n", "log", "On", "1"},
    {"only ASCII letters fold", "[\xC3\x84]\nk=1\n", "\xC3\xA4", "k", nullptr},
    {"CRLF line ends", "[Log]\r\nOn=1\r\nLevel=2\r\n", "Log", "Level", "2"},
    {"CRLF value has no CR", "[Log]\r\nMask=Corvessa\r\n", "Log", "Mask", "Corvessa"},
    {"a lone CR ends no line", "[Log]\rOn=1\n", "Log", "On", nullptr},
    {"byte-order mark at the start", "\xEF\xBB\xBF[Log]\nOn=1\n", "Log", "On", "1"},
    {"byte-order mark elsewhere is part of a name", "[Log]\n\xEF\xBB\xBFOn=1\n", "Log", "On",
     nullptr},
    {"first in the section wins", "[Log]\nOn=1\nOn=2\n", "Log", "On", "1"},
    {"first in file order wins across repeated sections",
     "[Log]\nOn=1\n[Other]\nOn=3\n[Log]\nOn=2\n", "Log", "On", "1"},
    {"a repeated section is searched too", "[Log]\nLevel=1\n[Other]\nOn=3\n[Log]\nOn=2\n", "Log",
     "On", "2"},
    {"key of another section", "[Other]\nOn=1\n", "Log", "On", nullptr},
    {"missing section", "[Other]\nOn=1\n", "Missing", "On", nullptr},
    {"missing key", "[Log]\nOn=1\n", "Log", "Level", nullptr},
    {"keys before any header belong to no section", "On=1\n[Log]\n", "Log", "On", nullptr},
    {"comments", "[Log]\n;On=1\n  # On=2\n\t;On=4\nOn=3\n", "Log", "On", "3"},
    {"a commented header opens nothing", "[Other]\n;[Log]\nOn=1\n", "Log", "On", nullptr},
    {"= inside the value", "[Log]\nMask=a=b==\n", "Log", "Mask", "a=b=="},
    {"no inline comments", "[Log]\nMask=x ; y # z\n", "Log", "Mask", "x ; y # z"},
    {"empty value", "[Log]\nMask=\n", "Log", "Mask", ""},
    {"blank value", "[Log]\nMask= \t \n", "Log", "Mask", ""},
    {"empty key name is ignored", "[Log]\n=5\n = 6\n", "Log", "", nullptr},
    {"empty key line does not hide later keys", "[Log]\n=5\nOn=1\n", "Log", "On", "1"},
    {"line without = is ignored", "[Log]\nOn\nOn=1\n", "Log", "On", "1"},
    {"empty text", "", "Log", "On", nullptr},
    {"empty section name is never found", "[]\nOn=1\n", "", "On", nullptr},
    {"an empty header ends the section", "[Log]\n[]\nOn=1\n", "Log", "On", nullptr},
    {"a header with trailing text ends the section", "[Log]\n[Log] x\nOn=1\n", "Log", "On",
     nullptr},
    {"an unclosed header ends the section", "[Log]\n[Log\nOn=1\n", "Log", "On", nullptr},
    {"brackets inside a header break it", "[Log]\n[a]b]\nOn=1\n", "a]b", "On", nullptr},
    {"a NUL byte makes the line unusable", "[Log]\nOn=1\0x\nOn=2\n"s, "Log", "On", "2"},
    {"a NUL byte in the key", "[Log]\nO\0n=1\nOn=2\n"s, "Log", "On", "2"},
    {"a header with a NUL byte opens no section", "[Log]\n[Lo\0g]\nOn=1\n"s, "Log", "On", nullptr},
    {"a commented NUL byte is harmless", "[Log]\n;\0\nOn=1\n"s, "Log", "On", "1"},
};

// Without a name generator the tests are numbered by row, so inserting a row shifts the numbers
// after it. The text from PrintTo is what identifies a row.
INSTANTIATE_TEST_SUITE_P(Syntax, FindIniValueTest, ::testing::ValuesIn(kFindCases));

// The block of 1048576 bytes appears twice: as the value of Mask, and as a line of its own without
// "=".
TEST(FindIniValueTest, TakesAOneMebibyteLine) {
  const std::string big(1 << 20, 'x');
  const std::string text = "[Log]\nMask=" + big + "\n" + big + "\nOn=1\n";
  std::string_view value;
  ASSERT_EQ(FindIniValue(text, "Log", "Mask", &value), StatusOk);
  EXPECT_EQ(value, big);
  // On comes after the second long line, so finding it proves that the parser skips that line
  // whole.
  ASSERT_EQ(FindIniValue(text, "Log", "On", &value), StatusOk);
  EXPECT_EQ(value, "1");
}

// Random pieces of syntax and random bytes give a status and, when found, a
// value inside the text with the documented shape.
TEST(FindIniValueTest, SurvivesBinaryGarbage) {
  // The fixed seed and plain remainders, in place of a library distribution, give the same
  // sequence with each standard library, so a failing round can be repeated.
  std::mt19937 random(20261218);
  const std::string pieces[] = {"[Log]", "[ log ]", "[",  "]",    "On",          " oN ",
                                "=",     "1",       "\n", "\r\n", "\r",          ";",
                                "#",     " ",       "\t", "\0"s,  "\xEF\xBB\xBF"};
  int found = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Between 0 and 59 pieces are joined, so empty texts occur as well.
    for (size_t piece = random() % 60; piece > 0; --piece) {
      // One more choice than there are pieces: with 17 pieces, pick runs from 0 to 17, and 17
      // means one random byte.
      const size_t pick = random() % (std::size(pieces) + 1);
      text += pick < std::size(pieces) ? pieces[pick] : std::string(1, static_cast<char>(random()));
    }
    std::string_view value;
    const XnStatus status = FindIniValue(text, "Log", "On", &value);
    // A miss is a valid outcome for random text, and there is no value to check then.
    if (status == StatusOsIniKeyNotFound) continue;
    ASSERT_EQ(status, StatusOk);
    ++found;
    // The result must be a view into the text itself, so both of its ends have to lie within the
    // text's bounds, even when it is empty.
    ASSERT_GE(value.data(), text.data());
    ASSERT_LE(value.data() + value.size(), text.data() + text.size());
    // The suffix matters here too: as a plain literal the set would end at its NUL and search for
    // the line feed alone. CR is left out of the set because a lone one ends no line and may stand
    // inside a value.
    EXPECT_EQ(value.find_first_of("\n\0"s), std::string_view::npos);
    // An empty value is allowed, and front() and back() are undefined on it.
    if (!value.empty()) {
      EXPECT_EQ(std::string_view(" \t").find(value.front()), std::string_view::npos);
      EXPECT_EQ(std::string_view(" \t").find(value.back()), std::string_view::npos);
    }
  }
  EXPECT_GT(found, 0) << "the garbage never held the key: the test proves little";
}

struct IntegerCase {
  const char* text;
  XnStatus status;
  uint32_t value;  // when StatusOk
};

TEST(ParseIniUnsignedTest, AcceptsDecimalDigitsThatFit32Bits) {
  // 4294967295 is the largest 32-bit value, and one more would wrap to 0. 10000000000 would wrap
  // to 1410065408, and the long row of nines exceeds 64 bits as well. The row with many leading
  // zeros shows that the number's size decides, not the count of its digits.
  const IntegerCase cases[] = {
      {"0", StatusOk, 0},
      {"42", StatusOk, 42},
      {"007", StatusOk, 7},
      {"4294967295", StatusOk, 4294967295u},
      {"00000000000000000000004294967295", StatusOk, 4294967295u},
      {"4294967296", StatusOsIniBadInteger, 0},
      {"10000000000", StatusOsIniBadInteger, 0},
      {"99999999999999999999999999", StatusOsIniBadInteger, 0},
      {"", StatusOsIniBadInteger, 0},
      {"-1", StatusOsIniBadInteger, 0},
      {"+1", StatusOsIniBadInteger, 0},
      {"-0", StatusOsIniBadInteger, 0},
      {"1.5", StatusOsIniBadInteger, 0},
      {"1.0", StatusOsIniBadInteger, 0},
      {"1e3", StatusOsIniBadInteger, 0},
      {"0x10", StatusOsIniBadInteger, 0},
      {"12abc", StatusOsIniBadInteger, 0},
      {"12 ", StatusOsIniBadInteger, 0},
      {" 12", StatusOsIniBadInteger, 0},
      {"1 2", StatusOsIniBadInteger, 0},
      {"\xEF\xBC\x91", StatusOsIniBadInteger, 0},  // a full-width digit one
  };
  for (const IntegerCase& c : cases) {
    // No accepted row has the value 12345, so a refused string that still wrote a result would be
    // noticed.
    uint32_t value = 12345;
    EXPECT_EQ(ParseIniUnsigned(c.text, &value), c.status) << '"' << c.text << '"';
    EXPECT_EQ(value, c.status == StatusOk ? c.value : 12345u) << '"' << c.text << '"';
  }
}

TEST(ParseIniUnsignedTest, RefusesADigitFollowedByNul) {
  uint32_t value = 12345;
  // The argument is two bytes long. Code that treated it as a C string would stop at the NUL and
  // accept 5.
  EXPECT_EQ(ParseIniUnsigned("5\0"s, &value), StatusOsIniBadInteger);
  EXPECT_EQ(value, 12345u);
}

}  // namespace
}  // namespace telvaro
