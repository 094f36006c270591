// corvessa bridge publish|subscribe: picks the direction and parses its
// command line.
#include "tools/bridge/bridge_command.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/bridge/bridge_options.h"
#include "tools/bridge/bridge_publish.h"
#include "tools/bridge/bridge_subscribe.h"
#include "tools/client_options.h"

namespace corvessa::tools {
namespace {

// Printed on standard output for help and handed to ReportUsageError for usage errors. The domain
// range and the depth of 8 are written out here, while the code uses kBridgeMaxDomain and
// kReliableDepth, so a change to either needs an edit here too.
constexpr char kUsage[] =
    "Usage: corvessa bridge publish CONNECTION [--domain N] [--topic NAME] [--reliable]\n"
    "       corvessa bridge subscribe TOPIC --as LOCAL_CONNECTION [--domain N] [--reliable]\n"
    "publish sends every new frame of the shared block of the sensor with this\n"
    "connection string as a DDS sample on the ROS 2 topic NAME (default\n"
    "corvessa/points, DDS topic rt/NAME, type corvessa_msgs::msg::dds_::ScenePoints_):\n"
    "connection string, timestamp, frame counter, points with user ids, writer.\n"
    "subscribe writes each sample of TOPIC into the local block and side object of\n"
    "LOCAL_CONNECTION as the source's writer would, with the source's timestamps (on\n"
    "the source's clock) and ids, so local clients read it unchanged; one mirror per\n"
    "local name. A sample not newer than the mirror's frame is refused unless the\n"
    "publisher started again (its frame counter went back) or nothing was written\n"
    "for 1 s.\n"
    "  --domain N    DDS domain id, 0 to 232 (default 0)\n"
    "  --topic NAME  publish only: the ROS 2 topic (default corvessa/points)\n"
    "  --as LOCAL    subscribe only: the local connection string to mirror into\n"
    "  --reliable    reliable, keep-last 8; default best effort, keep-last 1, volatile\n"
    "                (a best-effort subscriber also takes a reliable publisher's samples)\n"
    "Both run until SIGTERM, SIGINT or SIGHUP. Exit status: 0 stopped by a signal,\n"
    "1 failure, 2 bad usage.\n";

}  // namespace

int RunBridgeCommand(int argc, char** argv) {
  // Must come first: everything below reads argv[1].
  if (argc < 2) return ReportUsageError("bridge", "publish or subscribe is missing", kUsage);
  // Help in place of a direction is caught here; help after a direction, as in "bridge publish
  // --help", comes back through options.help.
  const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // The publish branch below sets nothing, so it relies on BridgeOptions starting out in kPublish.
  BridgeOptions options;
  if (std::strcmp(argv[1], "subscribe") == 0) {
    options.mode = BridgeMode::kSubscribe;
  } else if (std::strcmp(argv[1], "publish") != 0) {
    return ReportUsageError("bridge", std::string("unknown direction ") + argv[1], kUsage);
  }
  // Shifted by one so that the direction takes the program name's place: "bridge publish cam" is
  // parsed as "publish cam". The mode must already be set, because it selects the options that are
  // known.
  const std::string error = ParseBridgeOptions(argc - 1, argv + 1, options);
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!error.empty()) {
    // Names the direction too, so the error reads as one from "bridge publish" or "bridge
    // subscribe".
    return ReportUsageError((std::string("bridge ") + argv[1]).c_str(), error, kUsage);
  }
  return options.mode == BridgeMode::kPublish ? RunBridgePublish(options)
                                              : RunBridgeSubscribe(options);
}

}  // namespace corvessa::tools
