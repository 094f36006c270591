// corvessa bridge: carries a sensor's shared block to other machines over
// DDS (publish) and mirrors it into a local block there (subscribe).
#pragma once

namespace corvessa::tools {

// argv[0] is "bridge". Exit status: 0 ended by SIGTERM or SIGINT, 1 failure
// (also a build without DDS), 2 bad usage.
int RunBridgeCommand(int argc, char** argv);

}  // namespace corvessa::tools
