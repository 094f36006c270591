// corvessa dump CONNECTION [--json]
#include "tools/dump_command.h"

#include <cstdio>

#include "client/corvessa.hpp"
#include "tools/client_options.h"
#include "tools/frame_format.h"

namespace corvessa::tools {
namespace {

constexpr char kUsage[] =
    "Usage: corvessa dump CONNECTION [--json]\n"
    "Prints one snapshot of the shared block of the sensor with this connection\n"
    "string (the server's first argument): its timestamp (microseconds of the\n"
    "sensor's clock), who wrote it (server, or client by the ClientUpdated flag)\n"
    "and the users' points (x, y, z).\n"
    "  --json  one JSON object: timestamp, flags, writer, points as [x, y, z] lists\n"
    "Exit status: 0 printed, 1 failure (e.g. a damaged block), 2 bad usage.\n";

}  // namespace

int RunDumpCommand(int argc, char** argv) {
  ClientOptions options;
  if (const std::optional<int> exit =
          ParseOrExit("dump", argc, argv, {.json = true}, kUsage, options)) {
    return *exit;
  }

  Block block;
  if (const std::optional<int> exit = OpenBlockOrExit("dump", options.connection, block)) {
    return *exit;
  }
  Snapshot snapshot{};
  const Status status = block.Read(snapshot);
  if (status == kDamagedBlock) {
    return ReportFailure("dump", "the shared block of '%s' is damaged: pointCount %u exceeds %d",
                         options.connection, snapshot.blockPointCount, kCorvessaPointsCapacity);
  }
  if (status != kOk) {
    return ReportFailure("dump", "reading the shared block of '%s' failed: %s", options.connection,
                         StatusText(status));
  }
  const std::string line = options.json ? FormatFrameJson(snapshot, std::nullopt)
                                        : FormatFrameText(snapshot, std::nullopt);
  std::printf("%s\n", line.c_str());
  return 0;
}

}  // namespace corvessa::tools
