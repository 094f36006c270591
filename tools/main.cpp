// corvessa: the command-line tool of Corvessa. One subcommand per file;
// this only picks the subcommand by its name and hands it the rest.
#include <cstdio>
#include <cstring>

#include "tools/dump_command.h"
#include "tools/evaluate_command.h"
#include "tools/reduce_command.h"
#include "tools/takeover_command.h"
#include "tools/watch_command.h"

namespace {

struct Subcommand {
  const char* name;
  const char* summary;
  // Gets the arguments from the subcommand's name on; returns the exit status.
  int (*run)(int argc, char** argv);
};

constexpr Subcommand kSubcommands[] = {
    {"dump", "print one snapshot of a sensor's shared block", corvessa::tools::RunDumpCommand},
    {"watch", "print each new frame of a sensor's shared block", corvessa::tools::RunWatchCommand},
    {"takeover", "take the scene analysis over from the server for a while",
     corvessa::tools::RunTakeoverCommand},
    {"reduce", "print the user points of 16-bit PGM label maps", corvessa::tools::RunReduceCommand},
    {"evaluate", "score a scene analyzer against a source's ground truth",
     corvessa::tools::RunEvaluateCommand},
};

void PrintUsage(std::FILE* out) {
  std::fputs("Usage: corvessa COMMAND [ARGUMENTS]\nCommands:\n", out);
  for (const Subcommand& command : kSubcommands) {
    std::fprintf(out, "  %-9s %s\n", command.name, command.summary);
  }
  std::fputs(
      "'corvessa COMMAND --help' tells a command's arguments.\n"
      "Exit status: 0 done, 1 failure, 2 bad usage.\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("corvessa: no command given\n", stderr);
    PrintUsage(stderr);
    return 2;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "help") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  for (const Subcommand& command : kSubcommands) {
    if (std::strcmp(argv[1], command.name) == 0) return command.run(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "corvessa: unknown command '%s'\n", argv[1]);
  PrintUsage(stderr);
  return 2;
}
