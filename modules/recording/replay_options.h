// The file: sensor's connection string: "file:PATH[,loop][,speed=X][,start=S][,pace=free]".
#pragma once

#include <string>
#include <string_view>

namespace corvessa_recording {

struct ReplayOptions {
  std::string path;       // everything up to the first comma
  bool loop = false;      // start again after the last frame
  double speed = 1.0;     // the recording's time runs that many times real time
  double start = 0.0;     // seconds into the recording where the replay begins
  bool freePace = false;  // every frame back to back, for one process that must see each
};

// False with `error` naming the item that is wrong (unknown, repeated, bad value).
bool ParseReplayOptions(std::string_view connection, ReplayOptions* options, std::string* error);

}  // namespace corvessa_recording
