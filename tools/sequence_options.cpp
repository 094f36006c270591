// The command lines of corvessa import and export.
#include "tools/sequence_options.h"

#include <getopt.h>

#include <charconv>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "tools/client_options.h"

namespace corvessa::tools {
namespace {

// Parses the options and the two paths that import and export share. ParseSequenceOptions calls
// Parse, which runs the getopt loop through ForEachOption; TakeOption stores each value in
// SequenceOptions or returns an error text. An empty text means success throughout, and only
// ParseSequenceOptions prints and chooses an exit status.
constexpr double kMaxScale = 1e6;
constexpr double kMaxFocal = 1e6;

// The first character must be a digit or '.', which keeps out signs, blanks, "inf" and "nan". The
// number must then use up the whole text: "1e3" passes, while "5mm", "0" and values above `high`
// fail. *value is written only on success, so a default survives a bad argument.
bool ParsePositive(const char* text, double high, double* value) {
  const std::string_view view = text;
  if (view.empty() || !(view.front() == '.' || (view.front() >= '0' && view.front() <= '9'))) {
    return false;
  }
  double parsed = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), parsed);
  if (error != std::errc() || end != view.data() + view.size() || !(parsed > 0) || parsed > high) {
    return false;
  }
  *value = parsed;
  return true;
}

// Starts above any character code, so these values cannot collide with 'h', ':' or '?'.
enum OptionCode : int { kScale = 1000, kFocal, kIndex };

// Takes one option that getopt_long returned (`given` is its argument as
// typed); the usage error, if any.
std::string TakeOption(int code, const char* given, SequenceOptions* options) {
  switch (code) {
    case kScale:
      if (!ParsePositive(optarg, kMaxScale, &options->scale)) {
        return "--scale needs units per metre above 0";
      }
      return {};
    case kFocal: {
      double focal = 0;
      if (!ParsePositive(optarg, kMaxFocal, &focal)) {
        return "--focal needs a focal length in pixels above 0";
      }
      options->focal = focal;
      return {};
    }
    case kIndex:
      if (optarg[0] == '\0') return "--index needs a file name";
      options->index = optarg;
      return {};
    // A missing argument: optarg holds nothing to check, and optopt tells which option lacked it.
    case ':':
      return optopt == kScale   ? "--scale needs units per metre above 0"
             : optopt == kFocal ? "--focal needs a focal length in pixels above 0"
                                : "--index needs a file name";
    default:
      return RefusedOption(given, nullptr);
  }
}

// The text of a usage error in argv[1..argc), or empty.
std::string Parse(int argc, char** argv, bool importing, SequenceOptions* options) {
  // The export list below copies the first two entries by position, so help and scale must stay in
  // front.
  const option importOptions[] = {{"help", no_argument, nullptr, 'h'},
                                  {"scale", required_argument, nullptr, kScale},
                                  {"focal", required_argument, nullptr, kFocal},
                                  {"index", required_argument, nullptr, kIndex},
                                  {nullptr, 0, nullptr, 0}};
  // export takes --help and --scale only: the list ends after them.
  const option exportOptions[] = {importOptions[0], importOptions[1], {nullptr, 0, nullptr, 0}};
  const std::string error =
      ForEachOption(argc, argv, importing ? importOptions : exportOptions, options->help,
                    [&](int code, const char* given) { return TakeOption(code, given, options); });
  // Help comes before the error and the path count, so "--help" needs no paths.
  if (options->help) return {};
  if (!error.empty()) return error;
  // `optind` now stands at the first path; with three paths the third is the one named in the
  // message.
  if (argc - optind < 2) return "two paths are needed";
  if (argc - optind > 2) return "one argument too many: '" + std::string(argv[optind + 2]) + "'";
  options->first = argv[optind];
  options->second = argv[optind + 1];
  return {};
}

}  // namespace

std::optional<int> ParseSequenceOptions(const char* command, int argc, char** argv, bool importing,
                                        const char* usage, SequenceOptions* options) {
  const std::string error = Parse(argc, argv, importing, options);
  if (options->help) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (!error.empty()) return ReportUsageError(command, error, usage);
  return std::nullopt;
}

}  // namespace corvessa::tools
