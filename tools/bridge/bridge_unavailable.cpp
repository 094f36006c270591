// corvessa bridge in a build without Eclipse Cyclone DDS: says what is missing.
#include <cstdio>

#include "tools/bridge/bridge_command.h"

namespace corvessa::tools {

int RunBridgeCommand(int, char**) {
  std::fputs(
      "corvessa bridge: this corvessa was built without Eclipse Cyclone DDS; install its\n"
      "development files and IDL compiler (Debian: cyclonedds-dev cyclonedds-tools) and\n"
      "build again\n",
      stderr);
  return 1;
}

}  // namespace corvessa::tools
