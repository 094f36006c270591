// What corvessa list prints: columns that line up whatever the length of the
// connection strings, and ages a person reads at a glance.
#include "tools/list_table.h"
#include "tests/helpers/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvessa::tools {
namespace {

using corvessa::test::TextLines;

TEST(ListTableTest, ColumnsLineUpPastALongConnectionString) {
  ListEntry shortName;
  shortName.connection = "synthetic";
  shortName.writer = "server";
  shortName.pid = 4242;
  shortName.mode = "serving";
  shortName.frameRate = 30;
  shortName.ageUs = 17'000;
  shortName.live = true;
  ListEntry longName = shortName;
  longName.connection = "synthetic:scene=side-by-side,size=320x240,fov=70,height=2.5,seed=123456";
  longName.writer = "client";
  // This is what makes the state read "live (block only)" below.
  longName.sideAgrees = false;
  const std::vector<std::string> lines = TextLines(FormatListTable({shortName, longName}));
  ASSERT_EQ(lines.size(), 3u);
  for (const char* column : {"WRITER", "MODE", "STATE"}) {
    SCOPED_TRACE(column);
    const size_t at = lines[0].find(column);
    ASSERT_NE(at, std::string::npos);
    // A column lines up when the character under the header's first letter is filled and the one
    // before it is blank. The long connection string would push the later columns out of place if
    // widths were not taken from the rows.
    for (size_t row = 1; row < lines.size(); ++row) {
      EXPECT_NE(lines[row][at], ' ') << lines[row];
      EXPECT_EQ(lines[row][at - 1], ' ') << lines[row];
    }
  }
  EXPECT_NE(lines[1].find("server 4242"), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[2].ends_with("live (block only)")) << lines[2];
}

TEST(ListTableTest, AgesReadInTheUnitThatFits) {
  // Values are cut, not rounded up: 999'999 us is still 999 ms, and 6000 s, or 100 minutes, is 1
  // h. Seconds are still used at 99.9 s, minutes at 3247 s. A negative age reads "ahead", and a
  // missing one "never".
  const struct {
    std::optional<int64_t> ageUs;
    const char* text;
  } cases[] = {
      {std::nullopt, "never"},   {-5'000'000, "ahead"},  {0, "0 ms"},
      {999'999, "999 ms"},       {1'000'000, "1.0 s"},   {99'940'000, "99.9 s"},
      {3'247'556'000, "54 min"}, {6'000'000'000, "1 h"}, {93'600'000'000, "26 h"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatListAge(c.ageUs), c.text) << c.text;
}

}  // namespace
}  // namespace corvessa::tools
