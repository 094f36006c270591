// The server's help text and version.
#include "server/info_options.h"

#include <cstdio>
#include <cstring>

namespace {

// Answers the two informational options from constant text, before settings are loaded or a sensor
// is opened. The caller tests whether the optional holds a value, not the value itself, so a
// status of 0 still ends the process.
constexpr char kHelp[] =
    "Usage: corvessa-server <USBHost> [<Configuration directory>]\n"
    "Runs the scene analysis of one depth sensor and shares the users' points\n"
    "with every process on the machine, in named shared memory.\n"
    "  <USBHost>                  the sensor's connection string, e.g. synthetic or\n"
    "                             synthetic:users=3,fps=30; it also names the block\n"
    "  <Configuration directory>  the path of the settings file itself (INI);\n"
    "                             'corvessa settings FILE' shows what it gives\n"
    "  --help                     this text\n"
    "  --version                  the version\n"
    "Prints nothing on success; a failed start-up prints one line per failed step.\n"
    "The server ends by itself after NoClientsExit of serving with no client\n"
    "taking over, or after ConsequtiveErrors failed waits in a row.\n"
    "Exit status: 0 ended by itself or by SIGINT, SIGTERM or SIGHUP, 1 no\n"
    "connection string, otherwise the framework status of the failed start-up\n"
    "step (its low 8 bits, 255 when those are 0).\n";

}  // namespace

// Matches the whole argument, case included, so "--help=1" or "-h" gives nullopt and is taken as a
// connection string. `argument` must not be null, which main ensures by checking argc first.
std::optional<int> AnswerInfoOption(const char* argument) {
  if (std::strcmp(argument, "--help") == 0) {
    // fputs adds no newline; the text ends with its own.
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (std::strcmp(argument, "--version") == 0) {
    std::puts("corvessa-server " CORVESSA_VERSION_TEXT);
    return 0;
  }
  return std::nullopt;
}
