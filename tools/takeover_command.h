// corvessa takeover: a real client that takes the scene analysis over from
// the server for a while and then hands it back by stopping.
#pragma once

namespace corvessa::tools {

// argv[0] is "takeover". Exit status: 0 after publishing for the whole time,
// 1 failure, 2 bad usage.
int RunTakeoverCommand(int argc, char** argv);

}  // namespace corvessa::tools
