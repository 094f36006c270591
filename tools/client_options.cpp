// Parsing of the client subcommands' command lines.
#include "tools/client_options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

namespace corvessa::tools {
namespace {

// Turns a subcommand's arguments into ClientOptions and prints the one-line errors that commands
// end with. ParseOrExit calls ParseClientOptions, which lists for getopt_long the options the
// command accepts and runs ForEachOption; that passes options other than help to TakeOption, which
// stores a value or returns a usage error. Along this path an empty string means success. The
// functions also share getopt's globals optarg, optopt and optind, which the next parse
// overwrites.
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
std::string TakeValue(const char* option, const char* value, bool (*parse)(const char*, T&),
                      std::optional<T>& target, const char* needed) {
  // Checked before the value is parsed, so a repeated option is reported as such even when its
  // second value is bad.
  if (target) return std::string(option) + " given twice";
  T parsed{};
  if (value == nullptr || !parse(value, parsed)) return std::string(option) + " needs " + needed;
  target = parsed;
  return {};
}

// Starting at 1000 keeps these codes clear of the characters getopt_long returns itself: 'h', ':'
// and '?'.
enum OptionCode : int { kJson = 1000, kFrames, kSeconds, kEvery, kView, kStats };

struct OptionEntry {
  option getopt;
  const char* needed;  // what its value must be
};

constexpr OptionEntry kOptions[] = {
    {{"json", no_argument, nullptr, kJson}, ""},
    {{"frames", required_argument, nullptr, kFrames}, "a whole number of frames, 1 or more"},
    {{"seconds", required_argument, nullptr, kSeconds}, "a number of seconds above 0"},
    {{"every", required_argument, nullptr, kEvery}, "a whole number of frames, 1 or more"},
    {{"view", no_argument, nullptr, kView}, ""},
    {{"stats", no_argument, nullptr, kStats}, ""},
};

// An option that fails this test is left out of getopt_long's list, so typing it gives the same
// error as an unknown option.
bool Accepts(const AcceptedOptions& accepted, int code) {
  return (code == kJson && accepted.json) || (code == kFrames && accepted.frames) ||
         (code == kSeconds && accepted.seconds) || (code == kEvery && accepted.every) ||
         (code == kView && accepted.view) || (code == kStats && accepted.stats);
}

const char* Needed(int code) {
  for (const OptionEntry& entry : kOptions) {
    if (entry.getopt.val == code) return entry.needed;
  }
  return "";
}

// Takes one option that getopt_long returned; the usage error, if any.
std::string TakeOption(int code, const std::string& name, const option* known,
                       ClientOptions& options) {
  switch (code) {
    case kJson:
      return TakeFlag("--json", options.json);
    case kView:
      return TakeFlag("--view", options.view);
    case kStats:
      return TakeFlag("--stats", options.stats);
    case kFrames:
      return TakeValue("--frames", optarg, ParsePositiveCount, options.frames, Needed(code));
    case kSeconds:
      return TakeValue("--seconds", optarg, ParseSeconds, options.seconds, Needed(code));
    case kEvery:
      return TakeValue("--every", optarg, ParsePositiveCount, options.every, Needed(code));
    case ':':
      // The value is missing, so optopt, not code, holds the option's own code. For a final
      // "--every" the text is "--every needs a whole number of frames, 1 or more".
      return name.substr(0, name.find('=')) + " needs " + Needed(optopt);
    default:
      return RefusedOption(name.c_str(), known);
  }
}

}  // namespace

std::string ForEachOption(int argc, char** argv, const option* options, bool& help,
                          const std::function<std::string(int code, const char* given)>& take) {
  // Zero, not 1, makes glibc's getopt_long reset its internal scan state too, so a second parse in
  // one process starts afresh.
  optind = 0;
  // Silences getopt's own messages; the errors are worded here.
  opterr = 0;
  std::string error;
  // The leading ':' makes a missing value come back as ':' instead of '?', so TakeOption can tell
  // it from an unknown option.
  for (int code; (code = getopt_long(argc, argv, ":h", options, nullptr)) != -1;) {
    if (code == 'h') {
      help = true;
      return {};
    }
    // Only the first error is kept, but the scan goes on, because a later --help must still be
    // found.
    if (error.empty()) error = take(code, argv[optind - 1]);
  }
  return error;
}

std::string TakeFlag(const char* name, bool& flag) {
  if (flag) return std::string(name) + " given twice";
  flag = true;
  return {};
}

std::string RefusedOption(const char* given, const option* known) {
  const std::string_view text = given;
  if (!text.starts_with("--")) return std::string("unknown option -") + char(optopt);
  const std::string_view name = text.substr(0, text.find('='));
  for (const option* entry = known; entry != nullptr && entry->name != nullptr; ++entry) {
    // A name that differs from the whole text means an '=' was typed: "--json=1" gives the name
    // "--json", a flag, and so "--json takes no value".
    if (name.substr(2) == entry->name && entry->has_arg == no_argument && name != text) {
      return std::string(name) + " takes no value";
    }
  }
  return "unknown option " + std::string(name);
}

bool ParsePositiveCount(const char* text, uint64_t& value) {
  // strtoull would skip leading spaces and accept a sign, turning "-1" into a huge count;
  // requiring a digit first rules that out.
  if (text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed == 0) return false;
  value = parsed;
  return true;
}

std::string ParseClientOptions(int argc, char** argv, int first, const AcceptedOptions& accepted,
                               ClientOptions& options) {
  // The two extra places are for help and for the zero entry that ends the list; places left
  // unfilled are zero as well.
  option longOptions[std::size(kOptions) + 2] = {{"help", no_argument, nullptr, 'h'}};
  size_t count = 1;
  for (const OptionEntry& entry : kOptions) {
    if (Accepts(accepted, entry.getopt.val)) longOptions[count++] = entry.getopt;
  }
  // getopt_long starts after argv[0]: it gets argv[first - 1..].
  char** args = argv + first - 1;
  // With first = 2 and argc = 5, args is argv + 1 and the count is 4, so args[1..4) is argv[2..5).
  const int argCount = argc - first + 1;
  const std::string error = ForEachOption(
      argCount, args, longOptions, options.help,
      [&](int code, const char* given) { return TakeOption(code, given, longOptions, options); });
  if (options.help) return {};
  if (!error.empty()) return error;
  // getopt_long has moved the operands behind the options by now, and optind, counted from args,
  // is the first of them.
  if (optind >= argCount) return "the connection string is missing";
  if (optind + 1 < argCount) {
    return std::string("one connection string only, got a second: ") + args[optind + 1];
  }
  options.connection = args[optind];
  return {};
}

std::optional<int> ParseOrExit(const char* command, int argc, char** argv,
                               const AcceptedOptions& accepted, const char* usage,
                               ClientOptions& options) {
  const std::string error = ParseClientOptions(argc, argv, 1, accepted, options);
  // Help is tested before the error and goes to standard output with status 0, since it was asked
  // for.
  if (options.help) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (error.empty()) return std::nullopt;
  return ReportUsageError(command, error, usage);
}

int ReportUsageError(const char* command, const std::string& error, const char* /*usage*/) {
  std::fprintf(stderr, "corvessa %s: %s; try 'corvessa %s --help'\n", command, error.c_str(),
               command);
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
  // The newline is added here, so callers pass their text without one.
  std::fputc('\n', stderr);
  return 1;
}

}  // namespace corvessa::tools
