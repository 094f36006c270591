// corvessa dump: prints one snapshot of a sensor's shared block.
#pragma once

namespace corvessa::tools {

// argv[0] is "dump". Exit status: 0 printed, 1 failure, 2 bad usage.
int RunDumpCommand(int argc, char** argv);

}  // namespace corvessa::tools
