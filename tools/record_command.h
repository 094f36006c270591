// corvessa record: a sensor's depth frames (and ground truth, where it has some) into a
// recording file that the file: sensor replays.
#pragma once

namespace corvessa::tools {

// argv[0] is "record". Exit status: 0 recorded (also when stopped by Ctrl-C or the source's
// end), 1 failure, 2 bad usage.
int RunRecordCommand(int argc, char** argv);

}  // namespace corvessa::tools
