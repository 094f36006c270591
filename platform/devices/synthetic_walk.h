// A person's walk through the simulated room: a closed loop of stops, some of them out of
// the sensor's view, walked at a steady pace with pauses and repeated for ever.
#pragma once

#include <array>
#include <cstdint>

#include "platform/devices/synthetic_random.h"

namespace telvaro {

struct WalkState {
  double x = 0.0;  // floor position, world metres
  double z = 0.0;
  double heading = 0.0;   // radians: 0 faces away from the sensor (+z), pi/2 faces +x
  double distance = 0.0;  // metres walked since the loop's start (for the gait)
  double pace = 0.0;      // speed over cruise speed: 0 standing, 1 walking
};

class SyntheticWalk {
 public:
  static constexpr uint32_t kMaxStops = 10;

  SyntheticWalk() = default;
  // A loop drawn from `random` at cruiseSpeed (m/s): it leaves the view once to the left and
  // once to the right, visits two to four stops in view between, and keeps clear of the
  // room's obstacles. Where the loop starts at time 0 is drawn too.
  SyntheticWalk(SplitMix64* random, double cruiseSpeed);

  // Where the person is at scene time `seconds` (any value; the loop repeats).
  WalkState At(double seconds) const;
  double LoopDistance() const { return loopDistance_; }

 private:
  struct Stop {
    double x = 0.0;
    double z = 0.0;
    double pause = 0.0;     // seconds spent standing here
    double arrive = 0.0;    // seconds into the loop
    double distance = 0.0;  // metres walked before arriving
    // The leg from here to the next stop:
    double heading = 0.0;
    double length = 0.0;
    double duration = 0.0;
    double rampIn = 0.0;   // seconds speeding up after a pause (0 when not pausing)
    double rampOut = 0.0;  // seconds slowing down before a pause
  };

  double HeadingAt(uint32_t leg, double loopSeconds) const;

  std::array<Stop, kMaxStops> stops_{};
  uint32_t count_ = 0;
  double speed_ = 1.0;
  double period_ = 1.0;
  double offset_ = 0.0;
  double loopDistance_ = 0.0;
};

}  // namespace telvaro
