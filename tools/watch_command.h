// corvessa watch: prints every new frame of a sensor's shared block.
#pragma once

namespace corvessa::tools {

// argv[0] is "watch". Exit status: 0 when --frames or --seconds ended it,
// 1 failure (also no frame published for kWatchSilenceLimitMs), 2 bad usage.
int RunWatchCommand(int argc, char** argv);

// How long watch waits for any publication before it gives up.
constexpr unsigned kWatchSilenceLimitMs = 5000;

}  // namespace corvessa::tools
