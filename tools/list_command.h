// corvessa list: every shared block on this machine and who writes it.
#pragma once

namespace corvessa::tools {

// argv[0] is "list". Exit status: 0 listed (also none), 1 failure, 2 bad usage.
int RunListCommand(int argc, char** argv);

}  // namespace corvessa::tools
