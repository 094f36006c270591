// corvessa import: an image sequence (16-bit PNG depth images and their timestamp file) into a
// recording.
#pragma once

namespace corvessa::tools {

// argv[0] is "import". Exit status: 0 imported, 1 failure, 2 bad usage.
int RunImportCommand(int argc, char** argv);

}  // namespace corvessa::tools
