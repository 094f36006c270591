// The simulated depth sensor's settings and the parser of its connection string
// ("synthetic" or "synthetic:key=value,...").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telvaro {

// "model": time of flight (the default effects) or structured light.
enum class SensorModel { TimeOfFlight, StructuredLight };

// "scene": the endless walk of `users` people, or one of the finite scripts.
enum class SceneScript {
  Walk,
  Door,
  Chair,
  Box,
  Carry,
  Sit,
  Still,
  SideBySide,
  Child,
  NearFar,
  Crowd,
  Wave,
  Cross,
};

struct SyntheticConfig {
  uint32_t users = 2;    // 0..9, only for the walk
  uint32_t width = 640;  // "size" WxH
  uint32_t height = 480;
  uint32_t fps = 30;
  uint64_t seed = 1;
  double speed = 1.0;      // device clock runs this many times real time
  // "pace=free": frames back to back from frame 0, no sleeping, and a finite script ends;
  // for one process that must see every frame (scoring), not for a shared live sensor.
  bool freePace = false;
  bool failWaits = false;  // "fail-waits" given
  uint64_t failFrom = 0;   // K
  uint64_t failCount = 0;  // M; 0 means for ever ("K" without "+M")
  SceneScript scene = SceneScript::Walk;
  // Camera and sensor model; unset ones take the scene's own.
  std::optional<double> fovDegrees;     // horizontal field of view
  std::optional<double> cameraHeightM;  // above the floor
  std::optional<double> tiltDegrees;    // down; negative looks up
  std::optional<double> rollDegrees;  // about the optical axis: positive lowers the camera's right
  std::optional<SensorModel> model;
};

enum class SyntheticParseResult { NotSynthetic, Parsed, Invalid };

// "synthetic" or "synthetic:key=value,...". NotSynthetic when the string is not of this
// device at all; Invalid with `error` naming the key and what is wrong (unknown key,
// bad value, duplicate key, empty item, users with a script).
SyntheticParseResult ParseSyntheticConnection(std::string_view connection, SyntheticConfig* config,
                                              std::string* error);

}  // namespace telvaro
