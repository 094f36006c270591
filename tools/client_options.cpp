// Parsing of the client subcommands' command lines.
#include "tools/client_options.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace corvessa::tools {
namespace {

bool ParseSeconds(const char* text, double& value) {
  if ((text[0] < '0' || text[0] > '9') && text[0] != '.') return false;
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(text, &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(parsed) || parsed <= 0) return false;
  value = parsed;
  return true;
}

// Stores the parsed value of an option into `target`; the usage error
// otherwise.
template <typename T>
std::string TakeValue(const std::string& option, const char* value, bool (*parse)(const char*, T&),
                      std::optional<T>& target, const char* needed) {
  if (target) return option + " given twice";
  T parsed{};
  if (value == nullptr || !parse(value, parsed)) return option + " needs " + needed;
  target = parsed;
  return {};
}

}  // namespace

bool ParsePositiveCount(const char* text, uint64_t& value) {
  if (text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed == 0) return false;
  value = parsed;
  return true;
}

std::string ParseClientOptions(int argc, char** argv, int first, const AcceptedOptions& accepted,
                               ClientOptions& options) {
  for (int i = first; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      options.help = true;
      return {};
    }
  }
  for (int i = first; i < argc; ++i) {
    const std::string argument = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (argument == "--json" && accepted.json) {
      if (options.json) return "--json given twice";
      options.json = true;
    } else if (argument == "--frames" && accepted.frames) {
      const std::string problem = TakeValue(argument, value, ParsePositiveCount, options.frames,
                                            "a whole number of frames, 1 or more");
      if (!problem.empty()) return problem;
      ++i;
    } else if (argument == "--seconds" && accepted.seconds) {
      const std::string problem =
          TakeValue(argument, value, ParseSeconds, options.seconds, "a number of seconds above 0");
      if (!problem.empty()) return problem;
      ++i;
    } else if (argument.size() > 1 && argument[0] == '-') {
      return "unknown option " + argument;
    } else if (options.connection != nullptr) {
      return "one connection string only, got a second: " + argument;
    } else {
      options.connection = argv[i];
    }
  }
  if (options.connection == nullptr) return "the connection string is missing";
  return {};
}

std::optional<int> ParseOrExit(const char* command, int argc, char** argv,
                               const AcceptedOptions& accepted, const char* usage,
                               ClientOptions& options) {
  const std::string error = ParseClientOptions(argc, argv, 1, accepted, options);
  if (options.help) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (error.empty()) return std::nullopt;
  return ReportUsageError(command, error, usage);
}

int ReportUsageError(const char* command, const std::string& error, const char* usage) {
  std::fprintf(stderr, "corvessa %s: %s\n%s", command, error.c_str(), usage);
  return 2;
}

std::optional<int> OpenBlockOrExit(const char* command, const char* connection, Block& block) {
  const Status status = block.Open(connection);
  if (status == kOk) return std::nullopt;
  return ReportFailure(command, "opening the shared block of '%s' failed: %s", connection,
                       StatusText(status));
}

int ReportFailure(const char* command, const char* format, ...) {
  std::fprintf(stderr, "corvessa %s: ", command);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fputc('\n', stderr);
  return 1;
}

}  // namespace corvessa::tools
