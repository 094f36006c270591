// corvessa evaluate's table and JSON: one row per source and a total computed
// from the summed counts, and rates that have no value shown as such.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/helpers/text_lines.h"
#include "tools/evaluate_report.h"

namespace {

using corvessa::test::TextLines;
using corvessa::tools::FormatJson;
using corvessa::tools::FormatTable;
using corvessa::tools::ScoreTotals;
using corvessa::tools::SourceResult;

// Takes the main counts and derives the rest, so that expected figures can be worked out by hand.
// An IoU sum of 0.8 per match gives a mean IoU of 0.8 whenever there is a match. Crossings and the
// switches at them come from integer division: 10 frames give 5 and 2, 4 frames give 2 and 1.
ScoreTotals Totals(uint64_t frames, uint64_t personFrames, uint64_t matches, uint64_t misses) {
  ScoreTotals t;
  t.frames = frames;
  t.personFrames = personFrames;
  t.matches = matches;
  t.iouSum = 0.8 * double(matches);
  t.misses = misses;
  t.crossings = frames / 2;
  t.idSwitchesAtCrossings = frames / 4;
  return t;
}

// Source a has rates and one person without a delay; source b has no person-frames, hence no MOTA
// or mean IoU. The blank and the quotes in b's connection make it two cells in a table line and
// call for escapes in the JSON.
std::vector<SourceResult> TwoSources(bool baseline) {
  std::vector<SourceResult> results(2);
  results[0].connection = "synthetic:scene=a";
  results[0].module = {Totals(10, 20, 15, 5), {{1, 3}, {2, std::nullopt}}};
  results[1].connection = "b \"quoted\"";
  results[1].module = {Totals(4, 0, 0, 0), {}};
  if (baseline) {
    for (SourceResult& result : results) result.baseline = result.module;
  }
  return results;
}

// The blank-separated cells of a table line.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::istringstream stream(line);
  // Extraction skips runs of blanks, so padding leaves no empty cells, but a connection with a
  // blank in it comes back as two.
  for (std::string cell; stream >> cell;) cells.push_back(cell);
  return cells;
}

TEST(EvaluateReportTest, TableHasARowPerSourceAndATotalOfTheCounts) {
  const std::vector<std::string> lines = TextLines(FormatTable(TwoSources(false), "V"));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "module V");
  for (size_t i = 2; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].size(), lines[1].size()) << "columns not aligned: " << lines[i];
  }
  // source, frames, person-frames, crossings, MOTA, IoU, misses. Source a:
  // MOTA 1 - 5/20, IoU 0.8; source b: no person-frames, so no rates.
  const std::vector<std::string> a = {"synthetic:scene=a", "10", "20", "5", "0.750", "0.800", "5"};
  const std::vector<std::string> b = {"b", "\"quoted\"", "4", "0", "2", "-", "-", "0"};
  const std::vector<std::string> total = {"total", "14", "20", "7", "0.750", "0.800", "5"};
  // Naming the type of the first pair lets the list's element type be deduced; the braced pairs
  // after it convert to that type.
  for (const auto& [line, expected] : {std::pair{lines[2], a}, {lines[3], b}, {lines[4], total}}) {
    const std::vector<std::string> cells = Cells(line);
    // Stops on a short row, since the next check forms an iterator expected.size() cells in.
    ASSERT_GE(cells.size(), expected.size()) << line;
    EXPECT_EQ(std::vector<std::string>(cells.begin(), cells.begin() + expected.size()), expected)
        << line;
    // Four for the source, thirteen for the analyzer.
    EXPECT_EQ(cells.size() - (line == lines[3] ? 1 : 0), 4 + 13u) << line;
  }
  // The ID switches at crossings sit after the ID switches: 2 + 1 of them.
  const std::vector<std::string> header = Cells(lines[1]);
  // A missing column would give the header's length as the index, and the next check would then
  // look at the last header cell. The index fits the total's line because "total" is one cell;
  // source b's line would be shifted by one.
  const auto column = std::find(header.begin(), header.end(), "IDsw@cross") - header.begin();
  ASSERT_EQ(header[column - 1], "IDsw");
  EXPECT_EQ(Cells(lines[4])[column], "3") << lines[4];
}

TEST(EvaluateReportTest, TheBaselineSitsUnderTheModuleSoTheTableStaysNarrow) {
  const std::vector<std::string> alone = TextLines(FormatTable(TwoSources(false), "V"));
  const std::vector<std::string> lines = TextLines(FormatTable(TwoSources(true), "V"));
  // Title and header, then a module row and a baseline row for source a, source b and the total.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "module V, and the baseline");
  // Only the analyzer column is added: "analyzer" and two blanks.
  ASSERT_GE(alone.size(), 2u);
  EXPECT_EQ(lines[1].size(), alone[1].size() + 10) << lines[1];
  EXPECT_EQ(Cells(lines[1])[1], "analyzer") << lines[1];
  for (size_t i = 2; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].size(), lines[1].size()) << "columns not aligned: " << lines[i];
  }
  // Each source's module row, then the baseline's with the same figures
  // here (the baseline is given the module's totals).
  for (const size_t row : {2u, 4u, 6u}) {
    SCOPED_TRACE(row);
    const std::vector<std::string> module = Cells(lines[row]);
    const std::vector<std::string> baseline = Cells(lines[row + 1]);
    // The four source cells stay blank in a baseline row: the name and the thirteen figures
    // remain.
    ASSERT_EQ(baseline.size(), 1 + 13u) << lines[row + 1];
    EXPECT_EQ(baseline[0], "baseline");
    // Cells drops the indentation, so the raw line has to show that the name starts under its
    // header.
    EXPECT_EQ(lines[row + 1].find("baseline"), lines[1].find("analyzer")) << lines[row + 1];
    ASSERT_GE(module.size(), 13u);
    // Counting thirteen back from the end avoids the source cells, whose number varies: b's quoted
    // name takes two.
    EXPECT_EQ(std::vector<std::string>(baseline.begin() + 1, baseline.end()),
              std::vector<std::string>(module.end() - 13, module.end()))
        << lines[row] << "\n"
        << lines[row + 1];
  }
  EXPECT_EQ(Cells(lines[2])[0], "synthetic:scene=a");
  EXPECT_EQ(Cells(lines[2])[1], "V");
  EXPECT_EQ(Cells(lines[6])[0], "total");
}

TEST(EvaluateReportTest, JsonHasNullsForRatesWithoutValueAndEachPersonsDelay) {
  const std::string json = FormatJson(TwoSources(true), "V");
  EXPECT_EQ(json.find('\n'), std::string::npos);
  EXPECT_EQ(json.find("{\"vendor\":\"V\",\"sources\":[{\"connection\":\"synthetic:scene=a\""), 0u)
      << json;
  EXPECT_NE(json.find("\"connection\":\"b \\\"quoted\\\"\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"mota\":0.7500,\"mean_iou\":0.8000"), std::string::npos) << json;
  EXPECT_NE(json.find("\"mota\":null,\"mean_iou\":null"), std::string::npos) << json;
  EXPECT_NE(
      json.find("\"per_person\":[{\"person\":1,\"frames\":3},{\"person\":2,\"frames\":null}]"),
      std::string::npos)
      << json;
  EXPECT_NE(json.find("\"total\":{\"frames\":14,\"module\":{\"person_frames\":20,"),
            std::string::npos)
      << json;
  // The leading brace shows that the module's object is closed before the baseline's begins.
  EXPECT_NE(json.find("},\"baseline\":{\"person_frames\":20,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"crossings\":5,\"id_switches_at_crossings\":2,"), std::string::npos)
      << json;
  // The total's: 5 + 2 crossings, 2 + 1 switches at them.
  EXPECT_NE(json.find("\"crossings\":7,\"id_switches_at_crossings\":3,"), std::string::npos)
      << json;
}

TEST(EvaluateReportTest, TheLongestFalsePersonOnAnObjectOfTheTotalIsTheLongestOfAnySource) {
  std::vector<SourceResult> sources = TwoSources(false);
  sources[0].module.totals.longestFalseOnObject = 7;
  sources[1].module.totals.longestFalseOnObject = 61;
  const std::string json = FormatJson(sources, "V");
  EXPECT_NE(json.find("\"longest_false_on_object_frames\":7,"), std::string::npos) << json;
  // Source b's own entry also says 61, so the search for the total's value must start here. Adding
  // the sources up would give 68.
  const size_t total = json.find("\"total\":");
  ASSERT_NE(total, std::string::npos) << json;
  EXPECT_NE(json.find("\"longest_false_on_object_frames\":61,", total), std::string::npos) << json;
}

}  // namespace
