// corvessa export: a recording into an image sequence (16-bit PNG depth images and their
// timestamp file, and the same for the ground truth when the recording has some).
#pragma once

namespace corvessa::tools {

// argv[0] is "export". Exit status: 0 exported, 1 failure, 2 bad usage.
int RunExportCommand(int argc, char** argv);

}  // namespace corvessa::tools
