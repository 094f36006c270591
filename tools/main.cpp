// corvessa: the command-line tool of Corvessa. One subcommand per file;
// this only picks the subcommand by its name and hands it the rest.
#include <cstdio>
#include <cstring>

#include "tools/bridge/bridge_command.h"
#include "tools/dump_command.h"
#include "tools/evaluate_command.h"
#include "tools/list_command.h"
#include "tools/export_command.h"
#include "tools/import_command.h"
#include "tools/record_command.h"
#include "tools/reduce_command.h"
#include "tools/settings_command.h"
#include "tools/takeover_command.h"
#include "tools/watch_command.h"

namespace {

// Picks a subcommand by its name from one table and runs it with the rest of the command line. The
// same table feeds the usage text and the lookup, so the two cannot disagree. Help, version and a
// missing command are handled in main; otherwise the exit status is the one the subcommand
// returns, or 2 for an unknown name.
struct Subcommand {
  const char* name;
  const char* summary;
  // Gets the arguments from the subcommand's name on; returns the exit status.
  int (*run)(int argc, char** argv);
};

// The order here is the order of the usage text. A new subcommand needs just its entry here and
// its header above.
constexpr Subcommand kSubcommands[] = {
    {"list", "list every shared block on this machine and who writes it",
     corvessa::tools::RunListCommand},
    {"dump", "print one snapshot of a sensor's shared block", corvessa::tools::RunDumpCommand},
    {"watch", "print each new frame of a sensor's shared block", corvessa::tools::RunWatchCommand},
    {"takeover", "take the scene analysis over from the server for a while",
     corvessa::tools::RunTakeoverCommand},
    {"reduce", "print the user points of 16-bit PGM label maps", corvessa::tools::RunReduceCommand},
    {"evaluate", "score a scene analyzer against a source's ground truth",
     corvessa::tools::RunEvaluateCommand},
    {"bridge", "carry a sensor's shared block to other machines over DDS",
     corvessa::tools::RunBridgeCommand},
    {"settings", "check a settings file: the settings the server would use",
     corvessa::tools::RunSettingsCommand},
    {"record", "record a sensor's depth frames into a file", corvessa::tools::RunRecordCommand},
    {"import", "make a recording from 16-bit PNG depth images", corvessa::tools::RunImportCommand},
    {"export", "write a recording as 16-bit PNG depth images", corvessa::tools::RunExportCommand},
};

void PrintUsage(std::FILE* out) {
  std::fputs("Usage: corvessa COMMAND [ARGUMENTS]\nCommands:\n", out);
  for (const Subcommand& command : kSubcommands) {
    // The longest names have eight characters, so a width of nine lines the summaries up; a name
    // of ten or more would push its summary out of line.
    std::fprintf(out, "  %-9s %s\n", command.name, command.summary);
  }
  std::fputs(
      "'corvessa help COMMAND' or 'corvessa COMMAND --help' tells a command's arguments;\n"
      "'corvessa --version' the version.\n"
      "Exit status: 0 done, 1 failure, 2 bad usage.\n",
      out);
}

// Only an exact, case-sensitive match counts; nullptr means there is none, and the callers turn
// that into a usage error.
const Subcommand* FindSubcommand(const char* name) {
  for (const Subcommand& command : kSubcommands) {
    if (std::strcmp(name, command.name) == 0) return &command;
  }
  return nullptr;
}

// Prints to stderr and returns the status for main to pass on. `name` is appended directly, so
// `problem` ends in a space when a name follows.
int UsageError(const char* problem, const char* name) {
  std::fprintf(stderr, "corvessa: %s%s; try 'corvessa --help'\n", problem, name);
  return 2;
}

// corvessa help [COMMAND]: the top-level help, or the command's own.
int RunHelp(int argc, char** argv) {
  // argv is still main's own, so argv[2] is the command asked about. `corvessa --help dump`
  // therefore works like `corvessa help dump`.
  if (argc < 3) {
    PrintUsage(stdout);
    return 0;
  }
  const Subcommand* command = FindSubcommand(argv[2]);
  if (command == nullptr) return UsageError("unknown command ", argv[2]);
  // An array and not a literal, since `run` takes char** and a string literal does not convert to
  // char*.
  char help[] = "--help";
  // Ends in a null pointer, as main's argv does, for code that walks the arguments to their end.
  char* arguments[] = {argv[2], help, nullptr};
  return command->run(2, arguments);
}

}  // namespace

int main(int argc, char** argv) {
  // Must stay ahead of the tests below, which read argv[1].
  if (argc < 2) return UsageError("no command given", "");
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "help") == 0) {
    return RunHelp(argc, argv);
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    // The two texts are joined at compile time, so the macro has to be a string literal.
    std::puts("corvessa " CORVESSA_VERSION_TEXT);
    return 0;
  }
  // Shifted by one so that the subcommand finds its own name in argv[0]: `corvessa dump x` has
  // argc 3 and calls it with 2 and {"dump", "x"}.
  if (const Subcommand* command = FindSubcommand(argv[1])) return command->run(argc - 1, argv + 1);
  return UsageError("unknown command ", argv[1]);
}
