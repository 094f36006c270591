// The label-map PGM parser on good and hostile input, and the file reader's
// refusal to take more memory than a small file deserves.
#include "tools/pgm_map.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/unit/platform/os/temp_dir.h"

namespace corvessa::tools {
namespace {

// Builds a file image from the header text and the samples, each sample with its high byte first:
// 301 becomes 0x01 0x2D.
std::vector<uint8_t> Bytes(const std::string& header, const std::vector<uint16_t>& samples = {}) {
  std::vector<uint8_t> bytes(header.begin(), header.end());
  for (const uint16_t sample : samples) {
    bytes.push_back(static_cast<uint8_t>(sample >> 8));
    bytes.push_back(static_cast<uint8_t>(sample & 0xFF));
  }
  return bytes;
}

// The headers all announce 3 x 2 so that the same six samples can follow any of them.
struct GoodCase {
  const char* name;
  std::string header;
  uint32_t width;
  uint32_t height;
};

// Whitespace and comments where Netpbm allows them, including a comment
// right after the magic number, one that splits a number in two, and one
// that ends the header.
const GoodCase kGoodCases[] = {
    {"plain", "P5\n3 2\n65535\n", 3, 2},
    {"blanks, tabs and CRs", "P5 \t3\r\n\n2  65535 ", 3, 2},
    {"comment after the magic number", "P5#made by hand\n3 2\n65535\n", 3, 2},
    {"comments between the numbers", "P5\n# one\n#two\n3 # three\n2\n65535\n", 3, 2},
    {"comment splits a number", "P5 3#x\n2 65535\n", 3, 2},
    {"comment ends the header", "P5 3 2 65535# last\n", 3, 2},
    {"leading zeros, smallest 16-bit maxval", "P5 0003 002 256\n", 3, 2},
};

TEST(PgmMap, ParsesGoodHeadersAndBigEndianSamples) {
  // The 256 shows up a wrong byte order, since 0x0100 swapped would read as 1. It is also the
  // largest sample, which keeps the list valid for the header whose maxval is 256.
  const std::vector<uint16_t> samples = {0, 1, 256, 9, 2, 255};
  for (const GoodCase& c : kGoodCases) {
    SCOPED_TRACE(c.name);
    PgmMap map;
    std::string error;
    ASSERT_TRUE(ParsePgmMap(Bytes(c.header, samples), &map, &error)) << error;
    EXPECT_EQ(map.width, c.width);
    EXPECT_EQ(map.height, c.height);
    EXPECT_EQ(map.labels, samples);
  }
}

struct BadCase {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* message;  // a part of the error text
};

// Several cases sit right at a limit. 65535 x 65535 passes the check on each side but not the one
// on the number of labels. The twenty-digit maxval does not fit in 64 bits, yet must be reported
// as too large and not wrap round to a small number. With maxval 300, sample 300 is accepted and
// 301 refused. A lone byte after a 1 x 1 header is truncated because a sample takes two.
std::vector<BadCase> BadCases() {
  return {
      {"empty", {}, "empty file"},
      {"plain PGM", Bytes("P2 3 2 65535\n"), "plain (ASCII) PGM"},
      {"colour image", Bytes("P6 3 2 65535\n"), "binary PPM"},
      {"not a PGM", Bytes("GIF89a"), "magic number P5"},
      {"no whitespace after the magic", Bytes("P53 2 65535\n"), "no whitespace after the magic"},
      {"no whitespace after maxval", Bytes("P5 3 2 65535x"), "no whitespace after maxval"},
      {"letters for the width", Bytes("P5 x 2 65535\n"), "expected the width"},
      {"negative height", Bytes("P5 3 -2 65535\n"), "expected the height"},
      {"8-bit image", Bytes("P5 3 2 255\n", {}), "8-bit"},
      {"zero maxval", Bytes("P5 3 2 0\n"), "maxval is 0"},
      {"zero width", Bytes("P5 0 2 65535\n"), "the width is 0"},
      {"width over 65535", Bytes("P5 65536 1 65535\n"), "over 65535"},
      {"maxval over 65535", Bytes("P5 1 1 99999999999999999999\n"), "over 65535"},
      {"more labels than allowed", Bytes("P5 65535 65535 65535\n"), "more than the"},
      {"header cut short", Bytes("P5 3 2"), "ends inside the header"},
      {"comment never ends", Bytes("P5 3 2 # no end"), "ends inside the header"},
      {"samples cut short", Bytes("P5 3 2 65535\n", {1, 2, 3, 4, 5}), "truncated"},
      {"odd byte at the end", Bytes("P5 1 1 65535\n\x01", {}), "truncated"},
      {"data after the samples", Bytes("P5 1 1 65535\n", {1, 2}), "after the samples"},
      {"sample over maxval", Bytes("P5 2 1 300\n", {300, 301}), "sample 301 at column 1, row 0"},
  };
}

TEST(PgmMap, RefusesHostileInputWithAReason) {
  for (const BadCase& c : BadCases()) {
    SCOPED_TRACE(c.name);
    PgmMap map;
    std::string error;
    EXPECT_FALSE(ParsePgmMap(c.bytes, &map, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << "error: " << error;
  }
}

TEST(PgmMap, HeaderParserAsksForMoreUntilTheHeaderEnds) {
  // The prefixes include the one that ends right after "65535": without the whitespace behind it,
  // the number could still go on.
  const std::vector<uint8_t> whole = Bytes("P5 # c\n640 480\n65535\n");
  for (size_t length = 0; length < whole.size(); ++length) {
    PgmHeader header;
    std::string error;
    // Incomplete is a result of its own, so a caller that reads a file piece by piece can tell
    // that it needs more bytes. ParsePgmMap has the whole file and reports the same state as an
    // error, "ends inside the header".
    EXPECT_EQ(ParsePgmHeader(std::span(whole).first(length), &header, &error),
              PgmHeaderResult::kIncomplete)
        << "after " << length << " bytes: " << error;
  }
  PgmHeader header;
  std::string error;
  ASSERT_EQ(ParsePgmHeader(whole, &header, &error), PgmHeaderResult::kComplete);
  EXPECT_EQ(header.width, 640u);
  EXPECT_EQ(header.height, 480u);
  EXPECT_EQ(header.maxval, 65535u);
  // The header's size includes the single whitespace after maxval, so it is the offset at which
  // the samples start.
  EXPECT_EQ(header.size, whole.size());
}

class PgmFileTest : public testing::Test {
 protected:
  // Passes the length explicitly, because samples under 256 have a zero high byte that would end a
  // C string. The path is returned by value: a c_str() taken from it in a call's arguments holds
  // until that call is over.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    return dir_.WriteFile(
        name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  // The framework builds a new fixture for each test, so the files of one test are not seen by
  // another.
  telvaro::testing::TempDir dir_;
};

TEST_F(PgmFileTest, ReadsAMapFile) {
  PgmMap map;
  std::string error;
  ASSERT_TRUE(
      ReadPgmMapFile(Write("ok.pgm", Bytes("P5 2 2 65535\n", {1, 0, 0, 9})).c_str(), &map, &error))
      << error;
  EXPECT_EQ(map.labels, (std::vector<uint16_t>{1, 0, 0, 9}));
}

// A header announcing a huge map is refused before anything is allocated
// for it; one that fits the limit but lies about the size is truncated,
// whatever it announced.
TEST_F(PgmFileTest, RefusesFilesThatPromiseMoreThanTheyHold) {
  PgmMap map;
  std::string error;
  // 60000 x 60000 is 3.6 billion labels, or 7.2 GB of samples, against the two bytes the file
  // holds.
  EXPECT_FALSE(ReadPgmMapFile(Write("huge.pgm", Bytes("P5 60000 60000 65535\n", {1})).c_str(), &map,
                              &error));
  EXPECT_NE(error.find("more than the"), std::string::npos) << error;
  // 25 million labels pass the limit, so this file gets as far as its samples: 4 bytes where 50 MB
  // were announced.
  EXPECT_FALSE(ReadPgmMapFile(Write("liar.pgm", Bytes("P5 5000 5000 65535\n", {1, 2})).c_str(),
                              &map, &error));
  EXPECT_NE(error.find("truncated"), std::string::npos) << error;
  EXPECT_FALSE(
      ReadPgmMapFile(Write("long.pgm", Bytes("P5 1 1 65535\n", {1, 2, 3})).c_str(), &map, &error));
  EXPECT_NE(error.find("after the samples"), std::string::npos) << error;
}

TEST_F(PgmFileTest, ReportsFilesThatCannotBeRead) {
  PgmMap map;
  std::string error;
  EXPECT_FALSE(ReadPgmMapFile((dir_.path() / "missing.pgm").c_str(), &map, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  // A directory can be opened but not read, which reaches the error after the one for a failed
  // open.
  EXPECT_FALSE(ReadPgmMapFile(dir_.path().c_str(), &map, &error));
  EXPECT_NE(error.find("read failed"), std::string::npos) << error;
  // A header of comments without end.
  EXPECT_FALSE(ReadPgmMapFile(
      Write("comments.pgm", Bytes("P5 #" + std::string(kMaxPgmHeaderBytes + 10, 'c'))).c_str(),
      &map, &error));
  // The comment takes the file 14 bytes past kMaxPgmHeaderBytes. Without that bound, the reader
  // would go on asking for more as long as the comment lasted.
  EXPECT_NE(error.find("header is longer"), std::string::npos) << error;
}

}  // namespace
}  // namespace corvessa::tools
