// The output of corvessa evaluate: a table with one row per source and a
// total row, or the same as JSON.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/evaluate_score.h"

namespace corvessa::tools {

// One analyzer's score on one source.
struct AnalyzerResult {
  ScoreTotals totals;
  std::vector<PersonDelay> delays;
};

struct SourceResult {
  std::string connection;  // as the user gave it
  uint32_t width = 0;
  uint32_t height = 0;
  AnalyzerResult module;
  std::optional<AnalyzerResult> baseline;  // with --baseline
};

// The table: a row per source and a total, with the baseline (when scored)
// on a row under the module's.
std::string FormatTable(const std::vector<SourceResult>& results, const std::string& vendor);
// One JSON object, no line break inside.
std::string FormatJson(const std::vector<SourceResult>& results, const std::string& vendor);

}  // namespace corvessa::tools
