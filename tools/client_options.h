// The command line of the client subcommands (dump, watch, takeover): one
// connection string and a few options, checked against what the command takes.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "client/corvessa.hpp"

namespace corvessa::tools {

// Options a subcommand accepts.
struct AcceptedOptions {
  bool json = false;
  bool frames = false;
  bool seconds = false;
  bool view = false;
  bool stats = false;
  bool every = false;
};

struct ClientOptions {
  const char* connection = nullptr;
  bool help = false;  // --help or -h: print the usage, nothing else
  bool json = false;
  bool view = false;               // --view
  bool stats = false;              // --stats
  std::optional<uint64_t> frames;  // --frames N, N >= 1
  std::optional<double> seconds;   // --seconds S, S > 0, decimals allowed
  std::optional<uint64_t> every;   // --every N, N >= 1: every N-th frame only
};

// A whole number of 1 or more in plain decimal digits; false leaves `value`.
bool ParsePositiveCount(const char* text, uint64_t& value);

// Runs getopt_long over argv[1..argc) from scratch with `options` (a list
// ending in a zero entry; -h and --help set `help` and end it), handing
// each other option to `take` with its code and the argument as typed.
// Returns the first usage error `take` gave (empty: none); the operands are
// then argv[optind..argc). A later --help still wins over an error.
std::string ForEachOption(int argc, char** argv, const option* options, bool& help,
                          const std::function<std::string(int code, const char* given)>& take);

// Sets a flag option; "NAME given twice" when it was set already.
std::string TakeFlag(const char* name, bool& flag);
// The usage error of an option that getopt_long refused ('?'), `given` as
// typed: "unknown option -x" or "unknown option --name", or "--name takes no
// value" for a flag of `known` (getopt_long's list, may be null) given one.
std::string RefusedOption(const char* given, const option* known);

// Parses argv[first..argc) with getopt_long: options before or after the
// connection string, "--opt value" or "--opt=value", and "--" before a
// connection string that starts with "-". May reorder argv. Empty result on
// success; otherwise the text of the usage error (unknown or repeated
// option, missing or bad value, no or two connection strings). --help (-h)
// wins over every error.
std::string ParseClientOptions(int argc, char** argv, int first, const AcceptedOptions& accepted,
                               ClientOptions& options);

}  // namespace corvessa::tools

namespace corvessa::tools {

// Parses a subcommand's command line (argv[0] is the subcommand). Returns
// the exit status to end with at once: 0 after printing `usage` to standard
// output for --help, 2 after printing the usage error to standard error;
// nullopt when `options` are complete and the command goes on.
std::optional<int> ParseOrExit(const char* command, int argc, char** argv,
                               const AcceptedOptions& accepted, const char* usage,
                               ClientOptions& options);

// Prints the one line "corvessa COMMAND: ERROR; try 'corvessa COMMAND --help'"
// to standard error; returns 2, the exit status of bad usage. The usage
// text itself is for --help only.
int ReportUsageError(const char* command, const std::string& error, const char* usage);

// Opens the block of `connection` into `block`. Returns nullopt on success,
// else the exit status 1 after naming the failure on standard error.
std::optional<int> OpenBlockOrExit(const char* command, const char* connection, Block& block);
// Prints "corvessa COMMAND: " and the formatted text to standard error;
// returns 1, the exit status of a failure.
int ReportFailure(const char* command, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace corvessa::tools
