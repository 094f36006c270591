// The command lines of corvessa import and export.
#include "tools/sequence_options.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>

#include "tools/client_options.h"

namespace corvessa::tools {
namespace {

constexpr double kMaxScale = 1e6;
constexpr double kMaxFocal = 1e6;

bool ParsePositive(const char* text, double high, double* value) {
  const std::string_view view = text;
  if (view.empty() || !(view.front() == '.' || (view.front() >= '0' && view.front() <= '9'))) {
    return false;
  }
  double parsed = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), parsed);
  if (error != std::errc() || end != view.data() + view.size() || !(parsed > 0) ||
      parsed > high) {
    return false;
  }
  *value = parsed;
  return true;
}

// The text of a usage error in argv[1..argc), or empty.
std::string Parse(int argc, char** argv, bool importing, SequenceOptions* options) {
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (argument == "--help" || argument == "-h") {
      options->help = true;
    } else if (argument == "--scale") {
      if (!hasValue || !ParsePositive(argv[++i], kMaxScale, &options->scale)) {
        return "--scale needs units per metre above 0";
      }
    } else if (importing && argument == "--focal") {
      double focal = 0;
      if (!hasValue || !ParsePositive(argv[++i], kMaxFocal, &focal)) {
        return "--focal needs a focal length in pixels above 0";
      }
      options->focal = focal;
    } else if (importing && argument == "--index") {
      if (!hasValue || argv[i + 1][0] == '\0') return "--index needs a file name";
      options->index = argv[++i];
    } else if (argument.starts_with("-")) {
      return "unknown option '" + std::string(argument) + "'";
    } else if (positional < 2) {
      (positional++ == 0 ? options->first : options->second) = argument;
    } else {
      return "one argument too many: '" + std::string(argument) + "'";
    }
  }
  return positional < 2 ? "two paths are needed" : "";
}

}  // namespace

std::optional<int> ParseSequenceOptions(const char* command, int argc, char** argv,
                                        bool importing, const char* usage,
                                        SequenceOptions* options) {
  const std::string error = Parse(argc, argv, importing, options);
  if (options->help) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (!error.empty()) return ReportUsageError(command, error, usage);
  return std::nullopt;
}

}  // namespace corvessa::tools
