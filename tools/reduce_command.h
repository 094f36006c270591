// corvessa reduce: the user points of 16-bit PGM label maps, as the server
// would publish them.
#pragma once

namespace corvessa::tools {

// argv[0] is "reduce". Prints one JSON line per map file; a file that cannot
// be read or parsed is reported on standard error and the others are still
// done. Exit status: 0 all done, 1 some file failed, 2 bad usage.
int RunReduceCommand(int argc, char** argv);

}  // namespace corvessa::tools
