// Table and JSON of the scores; the total adds the counts of all sources and
// computes the rates from the sums.
#include "tools/evaluate_report.h"

#include <algorithm>
#include <cstdio>

#include "tools/json_text.h"

namespace corvessa::tools {
namespace {

// Turns score totals into an aligned text table or into JSON, both built as strings and returned
// to the caller. FormatTable and FormatJson walk the sources in the order given, then append the
// sums from Total, so both outputs rest on the same figures. For the table, AnalyzerCells and Rows
// produce cells and JoinPadded pads them once all rows are known; for JSON, JsonAnalyzer writes
// the counts of one analyzer. A rate without a denominator arrives as an empty optional and
// becomes "-" in the table and null in JSON. Nothing is kept between calls.
std::string Format(const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof(text), format, values...);
  return text;
}

std::string Rate(const std::optional<double>& value, const char* format) {
  return value ? Format(format, *value) : std::string("-");
}

std::string JsonNumber(const std::optional<double>& value) {
  return value ? Format("%.4f", *value) : std::string("null");
}

using Cells = std::vector<std::string>;

// Must keep the order and number of the cells AnalyzerCells returns, since the columns are paired
// by position alone.
const Cells kAnalyzerHeader = {"MOTA",   "IoU",  "miss",       "false", "obj",   "room", "pers",
                               "objrun", "IDsw", "IDsw@cross", "frag",  "delay", "found"};

// The last two cells each join two figures: a mean delay of 2.5 frames with a maximum of 7 gives
// "2.5/7", and 3 of 4 persons found gives "3/4". With no person found the delay cell reads "-/0".
Cells AnalyzerCells(const ScoreTotals& t) {
  const auto count = [](uint64_t value) { return std::to_string(value); };
  return {Rate(t.Mota(), "%.3f"),
          Rate(t.MeanIou(), "%.3f"),
          count(t.misses),
          count(t.FalsePersons()),
          count(t.falseOnObject),
          count(t.falseOnRoom),
          count(t.falseOnPerson),
          count(t.longestFalseOnObject),
          count(t.idSwitches),
          count(t.idSwitchesAtCrossings),
          count(t.fragmentations),
          Rate(t.MeanDelayFrames(), "%.1f") + "/" + count(t.delayFramesMax),
          count(t.personsFound) + "/" + count(t.persons)};
}

// A source's rows: the module's and, when scored, the baseline's under it
// (each analyzer on a line of its own keeps the table as narrow as one).
std::vector<Cells> Rows(const std::string& source, const std::string& vendor,
                        const ScoreTotals& module, const std::optional<ScoreTotals>& baseline) {
  Cells first = {source};
  // The analyzer column exists only when a baseline is shown, so this cell has to appear under the
  // same condition as its header in FormatTable.
  if (baseline) first.push_back(vendor);
  first.insert(first.end(), {std::to_string(module.frames), std::to_string(module.personFrames),
                             std::to_string(module.crossings)});
  const Cells moduleCells = AnalyzerCells(module);
  first.insert(first.end(), moduleCells.begin(), moduleCells.end());
  if (!baseline) return {first};
  // Five cells stand in for source, analyzer, frames, person-frames and crossings, so that the
  // baseline's scores land under the module's. The blanks are figures already given in the row
  // above.
  Cells second = {"", "baseline", "", "", ""};
  const Cells baselineCells = AnalyzerCells(*baseline);
  second.insert(second.end(), baselineCells.begin(), baselineCells.end());
  return {first, second};
}

// The first `textColumns` cells left-aligned, the figures right-aligned.
std::string JoinPadded(const std::vector<Cells>& rows, size_t textColumns) {
  // Two passes are needed: a column's width is known only after its longest cell in any row, the
  // header included, has been seen.
  std::vector<size_t> widths;
  for (const Cells& row : rows) {
    // Lets rows differ in length; a column first met here starts at width 0.
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string text;
  for (const Cells& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      // Never negative, because the width is the maximum over this very column. In a column 6
      // wide, "cam" becomes "cam   " as text and "   cam" as a figure.
      const std::string pad(widths[i] - row[i].size(), ' ');
      line += (i == 0 ? "" : "  ") + (i < textColumns ? row[i] + pad : pad + row[i]);
    }
    text += line + "\n";
  }
  return text;
}

// Writes one analyzer's object. A null `delays` leaves out the per_person list, which is how the
// totals over all sources are written.
std::string JsonAnalyzer(const ScoreTotals& t, const std::vector<PersonDelay>* delays) {
  std::string json = Format(
      "{\"person_frames\":%llu,\"mota\":%s,\"mean_iou\":%s,\"matches\":%llu,\"misses\":%llu,"
      "\"false_persons\":{\"total\":%llu,\"object\":%llu,\"room\":%llu,\"person\":%llu},"
      "\"longest_false_on_object_frames\":%llu,\"id_switches\":%llu,\"fragmentations\":%llu,"
      "\"persons\":%llu,\"persons_found\":%llu,",
      static_cast<unsigned long long>(t.personFrames), JsonNumber(t.Mota()).c_str(),
      JsonNumber(t.MeanIou()).c_str(), static_cast<unsigned long long>(t.matches),
      static_cast<unsigned long long>(t.misses), static_cast<unsigned long long>(t.FalsePersons()),
      static_cast<unsigned long long>(t.falseOnObject),
      static_cast<unsigned long long>(t.falseOnRoom),
      static_cast<unsigned long long>(t.falseOnPerson),
      static_cast<unsigned long long>(t.longestFalseOnObject),
      static_cast<unsigned long long>(t.idSwitches),
      static_cast<unsigned long long>(t.fragmentations), static_cast<unsigned long long>(t.persons),
      static_cast<unsigned long long>(t.personsFound));
  json += Format("\"crossings\":%llu,\"id_switches_at_crossings\":%llu,",
                 static_cast<unsigned long long>(t.crossings),
                 static_cast<unsigned long long>(t.idSwitchesAtCrossings));
  // With no person found the mean is null while the maximum is still written as 0.
  json += "\"detection_delay_frames\":{\"mean\":" + JsonNumber(t.MeanDelayFrames()) +
          ",\"max\":" + std::to_string(t.delayFramesMax);
  if (delays != nullptr) {
    json += ",\"per_person\":[";
    for (size_t i = 0; i < delays->size(); ++i) {
      const PersonDelay& delay = (*delays)[i];
      json += Format("%s{\"person\":%u,\"frames\":", i == 0 ? "" : ",", unsigned{delay.person});
      // A person who was never matched stays in the list with null, which keeps them apart from
      // one matched at once, whose delay is 0.
      json += delay.delayFrames ? std::to_string(*delay.delayFrames) : "null";
      json += "}";
    }
    json += "]";
  }
  // Closes detection_delay_frames first, then the analyzer's object.
  return json + "}}";
}

// The sums over all sources of the module's and the baseline's counts.
std::pair<ScoreTotals, std::optional<ScoreTotals>> Total(const std::vector<SourceResult>& results) {
  // Adding counts weights each source by its size: 10 errors in 100 person-frames and none in 900
  // give a MOTA of 1 - 10/1000 = 0.99, where the mean of the two rates would be 0.95.
  ScoreTotals module;
  std::optional<ScoreTotals> baseline;
  for (const SourceResult& result : results) {
    module += result.module.totals;
    if (result.baseline) {
      // Created at the first source that has a baseline, so the result stays empty when no source
      // has one.
      if (!baseline) baseline.emplace();
      *baseline += result.baseline->totals;
    }
  }
  return {module, baseline};
}

}  // namespace

std::string FormatTable(const std::vector<SourceResult>& results, const std::string& vendor) {
  // The first source decides for the whole table whether there is an analyzer column, while Rows
  // looks at each source's own baseline. The columns line up only if all sources have a baseline
  // or none has.
  const bool withBaseline = !results.empty() && results.front().baseline.has_value();
  Cells header = {"source"};
  if (withBaseline) header.push_back("analyzer");
  header.insert(header.end(), {"frames", "person-frames", "crossings"});
  header.insert(header.end(), kAnalyzerHeader.begin(), kAnalyzerHeader.end());
  std::vector<Cells> rows = {header};
  const auto add = [&](const std::vector<Cells>& more) {
    rows.insert(rows.end(), more.begin(), more.end());
  };
  for (const SourceResult& result : results) {
    std::optional<ScoreTotals> baseline;
    if (result.baseline) baseline = result.baseline->totals;
    add(Rows(result.connection, vendor, result.module.totals, baseline));
  }
  const auto [module, baseline] = Total(results);
  // Added even for an empty list of sources; the counts are then 0 and the rates "-".
  add(Rows("total", vendor, module, baseline));
  const std::string title = "module " + vendor + (withBaseline ? ", and the baseline" : "") + "\n";
  // The left-aligned text columns are the source and, with a baseline, the analyzer.
  return title + JoinPadded(rows, withBaseline ? 2 : 1);
}

std::string FormatJson(const std::vector<SourceResult>& results, const std::string& vendor) {
  std::string json = "{\"vendor\":" + JsonString(vendor) + ",\"sources\":[";
  for (size_t i = 0; i < results.size(); ++i) {
    const SourceResult& result = results[i];
    // The connection string is joined on outside Format, so its length is not bound by the fixed
    // buffer there.
    json += Format("%s{\"connection\":", i == 0 ? "" : ",") + JsonString(result.connection) +
            Format(
                ",\"width\":%u,\"height\":%u,\"required_person_pixels\":%u,\"frames\":%llu,"
                "\"module\":",
                result.width, result.height, RequiredPersonPixels(result.width, result.height),
                static_cast<unsigned long long>(result.module.totals.frames)) +
            JsonAnalyzer(result.module.totals, &result.module.delays);
    if (result.baseline) {
      json += ",\"baseline\":" + JsonAnalyzer(result.baseline->totals, &result.baseline->delays);
    }
    json += "}";
  }
  const auto [module, baseline] = Total(results);
  // Ends the sources array before the total opens; the two braces at the return close the total
  // and the outer object.
  json += Format("],\"total\":{\"frames\":%llu,\"module\":",
                 static_cast<unsigned long long>(module.frames)) +
          JsonAnalyzer(module, nullptr);
  if (baseline) json += ",\"baseline\":" + JsonAnalyzer(*baseline, nullptr);
  return json + "}}";
}

}  // namespace corvessa::tools
