// corvessa evaluate's command line and the pace it gives the simulated sensor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/evaluate_options.h"

namespace {

using corvessa::tools::EvaluateOptions;
using corvessa::tools::ParseEvaluateOptions;
using corvessa::tools::WithFreePace;

// Checks two independent functions: one turns command-line words into EvaluateOptions, the other
// rewrites a connection string to carry a pace. Parse stands in for the shell by putting the
// command name first and passing pointers into its own copy of the words. The returned text is the
// error message, and an empty text means success. The pointers are taken only after the insert,
// since inserting can move the strings and leave earlier pointers dangling.
std::string Parse(std::vector<std::string> args, EvaluateOptions& options) {
  args.insert(args.begin(), "evaluate");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  return ParseEvaluateOptions(static_cast<int>(argv.size()), argv.data(), options);
}

TEST(EvaluateOptionsTest, TakesSeveralSourcesAndEveryOption) {
  EvaluateOptions options;
  ASSERT_EQ(Parse({"synthetic:scene=door", "--vendor", "Other", "--baseline", "--frames", "90",
                   "synthetic", "--json"},
                  options),
            "");
  // Sources may stand between options and keep the order in which they were given.
  EXPECT_EQ(options.connections, (std::vector<std::string>{"synthetic:scene=door", "synthetic"}));
  EXPECT_EQ(options.vendor, "Other");
  EXPECT_TRUE(options.baseline);
  EXPECT_EQ(options.frames, 90u);
  EXPECT_TRUE(options.json);

  // "--opt=value", and "--" before a source whose name starts with '-'.
  EvaluateOptions joined;
  ASSERT_EQ(Parse({"--vendor=Other", "synthetic", "--frames=90", "--", "-odd"}, joined), "");
  EXPECT_EQ(joined.connections, (std::vector<std::string>{"synthetic", "-odd"}));
  EXPECT_EQ(joined.vendor, "Other");
  EXPECT_EQ(joined.frames, 90u);

  EvaluateOptions defaults;
  ASSERT_EQ(Parse({"synthetic"}, defaults), "");
  EXPECT_EQ(defaults.vendor, "Dravenholt");
  EXPECT_FALSE(defaults.baseline);
  // frames stays empty when the option is absent, so no number has to mean "not given"; 0 is
  // refused as a value.
  EXPECT_FALSE(defaults.frames.has_value());
}

TEST(EvaluateOptionsTest, NamesEachUsageError) {
  // A missing value and a bad one share a message, and an empty vendor counts as missing.
  // Repeating an option is an error even for a plain flag such as --json. An unknown option is
  // named without its "=value" part, so --seconds=3 is reported as --seconds.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "no connection string given"},
      {{"--baseline"}, "no connection string given"},
      {{"s", "--frames"}, "--frames needs a whole number of frames, 1 or more"},
      {{"s", "--frames", "0"}, "--frames needs a whole number of frames, 1 or more"},
      {{"s", "--frames", "-3"}, "--frames needs a whole number of frames, 1 or more"},
      {{"s", "--frames", "2", "--frames", "3"}, "--frames given twice"},
      {{"s", "--vendor"}, "--vendor needs a vendor name"},
      {{"s", "--vendor", ""}, "--vendor needs a vendor name"},
      {{"s", "--vendor", "A", "--vendor", "B"}, "--vendor given twice"},
      {{"s", "--json", "--json"}, "--json given twice"},
      {{"s", "--seconds", "3"}, "unknown option --seconds"},
      {{"s", "--seconds=3"}, "unknown option --seconds"},
      {{"s", "--json=1"}, "--json takes no value"},
      {{"s", "-x"}, "unknown option -x"},
  };
  for (const auto& [args, error] : cases) {
    EvaluateOptions options;
    EXPECT_EQ(Parse(args, options), error) << args.size();
  }
  EvaluateOptions help;
  // Help wins over a usage error, even one that stands before it: "--frames 0" alone would be
  // refused, and no source is given either.
  EXPECT_EQ(Parse({"--frames", "0", "--help"}, help), "");
  EXPECT_TRUE(help.help);
}

TEST(EvaluateOptionsTest, GivesSimulatedSensorsAndRecordingsFreePaceUnlessTheyHaveAPace) {
  // The pace is added after ':' when a bare "synthetic" has no parameters yet, otherwise after
  // ','. Only a whole parameter named pace counts as already set: "space=1" does not, nor does
  // "pace=" inside a file path. The kind must match in full too, so "synthetics" stays as it is,
  // like a usb source.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"synthetic", "synthetic:pace=free"},
      {"synthetic:scene=door", "synthetic:scene=door,pace=free"},
      {"synthetic:pace=live,scene=door", "synthetic:pace=live,scene=door"},
      {"synthetic:scene=door,pace=free", "synthetic:scene=door,pace=free"},
      {"synthetic:space=1", "synthetic:space=1,pace=free"},
      {"file:/tmp/a.rec", "file:/tmp/a.rec,pace=free"},
      {"file:/tmp/a.rec,loop", "file:/tmp/a.rec,loop,pace=free"},
      {"file:/tmp/pace=x.rec,start=2", "file:/tmp/pace=x.rec,start=2,pace=free"},
      {"file:/tmp/a.rec,pace=free", "file:/tmp/a.rec,pace=free"},
      {"usb:1", "usb:1"},
      {"synthetics", "synthetics"},
  };
  for (const auto& [given, opened] : cases) EXPECT_EQ(WithFreePace(given), opened) << given;
}

}  // namespace
