// corvessa-server: runs the scene analysis of one sensor and shares its user
// points with other processes.
#include <cstdio>

#include "server/exit_status.h"
#include "server/info_options.h"
#include "server/run_server.h"
#include "server/server_settings.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("Usage: %s <USBHost> [<Configuration directory>]\n", argc > 0 ? argv[0] : "");
    return 1;
  }
  if (const std::optional<int> answered = AnswerInfoOption(argv[1])) return *answered;
  const ServerSettings settings = LoadServerSettings(argc > 2 ? argv[2] : nullptr);
  return ExitStatusFor(RunServer(argv[1], settings));
}
