// corvessa dump CONNECTION [--json]
#include "tools/dump_command.h"

#include <cstdio>

#include "client/corvessa.hpp"
#include "tools/client_options.h"
#include "tools/frame_format.h"

namespace corvessa::tools {
namespace {

// Reads the shared block of one sensor once and prints it as text or as JSON. Control runs
// straight down: options, opening the block, reading the scene, then checks that each end the
// command with a message, so the formatters get only a scene that was read without error and that
// somebody has written.
constexpr char kUsage[] =
    "Usage: corvessa dump CONNECTION [--json]\n"
    "Prints one snapshot of the shared block of the sensor with this connection\n"
    "string (the server's first argument): its timestamp (microseconds of the\n"
    "sensor's clock), who wrote it (server, or client by the ClientUpdated flag)\n"
    "and the users' points (x, y, z), each after its user's id (#N) when the side\n"
    "object describes the frame.\n"
    "  --json  one JSON object: timestamp, flags, writer, points as [x, y, z] lists,\n"
    "          ids, users (id, pixels, box, centroid), side_agrees, writer_pid,\n"
    "          mode, frame_rate, frame_counter and the server's limits\n"
    "Exit status: 0 printed, 1 failure (a damaged block, or one nobody has written),\n"
    "2 bad usage.\n";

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
  Scene scene{};
  const Status status = block.ReadScene(scene);
  const Snapshot& snapshot = scene.frame;
  // Tested before the general failure because its message quotes the count found in the block,
  // which ReadScene leaves in the snapshot.
  if (status == kDamagedBlock) {
    return ReportFailure("dump", "the shared block of '%s' is damaged: pointCount %u exceeds %d",
                         options.connection, snapshot.blockPointCount, kCorvessaPointsCapacity);
  }
  if (status != kOk) {
    return ReportFailure("dump", "reading the shared block of '%s' failed: %s", options.connection,
                         StatusText(status));
  }
  // All three must be zero for the block to count as unwritten: timestamp 0 with frameCounter 1 is
  // still printed.
  if (snapshot.timestamp == 0 && snapshot.flags == 0 && scene.frameCounter == 0) {
    return ReportFailure("dump",
                         "nobody has written the shared block of '%s' yet "
                         "(is corvessa-server running?)",
                         options.connection);
  }
  // A disagreeing side object is only a warning: it goes to stderr, which keeps stdout to the
  // formatted frame, and the exit status stays 0.
  if (!scene.sideAgrees) std::fprintf(stderr, "corvessa dump: %s\n", kSideDisagrees);
  const std::string line = options.json ? FormatFrameJson(scene, std::nullopt)
                                        : FormatFrameText(scene, std::nullopt);
  std::printf("%s\n", line.c_str());
  return 0;
}

}  // namespace corvessa::tools
