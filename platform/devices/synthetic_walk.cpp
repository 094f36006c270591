// Walk loops of the simulated people: stops drawn by rejection against the room's obstacles,
// legs walked with a trapezoid speed profile next to pauses, and turns eased around stops.
#include "platform/devices/synthetic_walk.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "platform/devices/synthetic_camera.h"
#include "platform/devices/synthetic_room.h"

namespace telvaro {
namespace {

constexpr double kNearM = 1.2;        // stops in view lie from 1.2 m ...
constexpr double kFarM = 4.5;         // ... to 4.5 m from the sensor
constexpr double kExitNearM = 1.3;    // stops out of view lie beside the view, here the room
constexpr double kExitFarM = 3.0;     // is wide enough to hide a person completely
constexpr double kBodyReachM = 0.7;   // from a walking person's centre to the farthest hand or toe
constexpr double kClearanceM = 0.35;  // between a person's centre and an obstacle or wall
constexpr double kMinLegM = 1.0;
constexpr double kRampSeconds = 0.6;
constexpr double kTurnSeconds = 0.25;  // a turn at a stop starts this long before arriving
constexpr int kAttempts = 200;

double HalfViewAt(double z) {
  return z * std::tan(SyntheticCamera::kHorizontalFovDegrees * std::numbers::pi / 360.0);
}

// Whether the segment from (x0, z0) to (x1, z1) meets the rectangle grown by kClearanceM.
bool Crosses(const FloorRect& r, double x0, double z0, double x1, double z1) {
  double enter = 0.0;
  double leave = 1.0;
  const double from[2] = {x0, z0};
  const double delta[2] = {x1 - x0, z1 - z0};
  const double lo[2] = {r.x0 - kClearanceM, r.z0 - kClearanceM};
  const double hi[2] = {r.x1 + kClearanceM, r.z1 + kClearanceM};
  for (int axis = 0; axis < 2; ++axis) {
    if (delta[axis] == 0.0) {
      if (from[axis] < lo[axis] || from[axis] > hi[axis]) return false;
      continue;
    }
    const double t0 = (lo[axis] - from[axis]) / delta[axis];
    const double t1 = (hi[axis] - from[axis]) / delta[axis];
    enter = std::max(enter, std::min(t0, t1));
    leave = std::min(leave, std::max(t0, t1));
  }
  return enter <= leave;
}

bool Clear(double x0, double z0, double x1, double z1) {
  if (std::hypot(x1 - x0, z1 - z0) < kMinLegM) return false;
  for (const FloorRect& r : RoomObstacles()) {
    if (Crosses(r, x0, z0, x1, z1)) return false;
  }
  return true;
}

double SmoothStep(double f) {
  f = std::clamp(f, 0.0, 1.0);
  return f * f * (3.0 - 2.0 * f);
}

}  // namespace

SyntheticWalk::SyntheticWalk(SplitMix64* random, double cruiseSpeed) : speed_(cruiseSpeed) {
  const uint32_t before = 2 + random->Below(3);
  const uint32_t after = 2 + random->Below(3);
  const double firstSide = random->Below(2) == 0 ? -1.0 : 1.0;
  count_ = 2 + before + after;

  for (uint32_t i = 0; i < count_; ++i) {
    const bool exit = i == 0 || i == before + 1;
    Stop& stop = stops_[i];
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      if (exit) {
        stop.z = random->Uniform(kExitNearM, kExitFarM);
        const double side = i == 0 ? firstSide : -firstSide;
        stop.x = side * std::min(kRoomHalfWidthM - kClearanceM,
                                 HalfViewAt(stop.z) + kBodyReachM + random->Uniform(0.0, 0.2));
      } else {
        stop.z = random->Uniform(kNearM, kFarM);
        stop.x = random->Uniform(-0.75, 0.75) * std::max(0.0, HalfViewAt(stop.z) - 0.3);
      }
      const bool fromPrevious = i == 0 || Clear(stops_[i - 1].x, stops_[i - 1].z, stop.x, stop.z);
      const bool toFirst = i + 1 < count_ || Clear(stop.x, stop.z, stops_[0].x, stops_[0].z);
      if (fromPrevious && toFirst) break;
    }
    stop.pause = exit ? random->Uniform(0.5, 3.0)
                      : (random->Uniform(0.0, 1.0) < 0.35 ? random->Uniform(0.8, 3.5) : 0.0);
  }

  double time = 0.0;
  for (uint32_t i = 0; i < count_; ++i) {
    Stop& stop = stops_[i];
    const Stop& next = stops_[(i + 1) % count_];
    stop.arrive = time;
    stop.distance = loopDistance_;
    stop.heading = std::atan2(next.x - stop.x, next.z - stop.z);
    stop.length = std::hypot(next.x - stop.x, next.z - stop.z);
    stop.rampIn = stop.pause > 0.0 ? kRampSeconds : 0.0;
    stop.rampOut = next.pause > 0.0 ? kRampSeconds : 0.0;
    stop.duration = stop.length / speed_ + 0.5 * (stop.rampIn + stop.rampOut);
    time += stop.pause + stop.duration;
    loopDistance_ += stop.length;
  }
  period_ = time;
  offset_ = random->Uniform(0.0, period_);
}

double SyntheticWalk::HeadingAt(uint32_t leg, double loopSeconds) const {
  const Stop& from = stops_[leg];
  const uint32_t nextLeg = (leg + 1) % count_;
  const Stop& to = stops_[nextLeg];
  // The turn at this leg's start stop, or at its end stop (which may be the loop's end).
  const double turns[2][2] = {{from.arrive, from.pause},
                              {from.arrive + from.pause + from.duration, to.pause}};
  const uint32_t turnLegs[2][2] = {{(leg + count_ - 1) % count_, leg}, {leg, nextLeg}};
  for (int k = 0; k < 2; ++k) {
    const double start = turns[k][0] - kTurnSeconds;
    const double end = turns[k][0] + turns[k][1] + kTurnSeconds;
    if (loopSeconds < start || loopSeconds > end) continue;
    const double in = stops_[turnLegs[k][0]].heading;
    const double out = stops_[turnLegs[k][1]].heading;
    const double turn = std::remainder(out - in, 2.0 * std::numbers::pi);
    return in + turn * SmoothStep((loopSeconds - start) / (end - start));
  }
  return from.heading;
}

WalkState SyntheticWalk::At(double seconds) const {
  double t = std::fmod(seconds + offset_, period_);
  if (t < 0.0) t += period_;
  uint32_t leg = 0;
  while (leg + 1 < count_ && stops_[leg + 1].arrive <= t) ++leg;
  const Stop& stop = stops_[leg];
  const Stop& next = stops_[(leg + 1) % count_];

  WalkState state;
  state.heading = HeadingAt(leg, t);
  const double walking = t - stop.arrive - stop.pause;
  double along = 0.0;
  if (walking > 0.0) {
    // Trapezoid speed profile: up to cruise speed over rampIn, down over rampOut.
    const double tail = stop.duration - walking;
    if (walking < stop.rampIn) {
      along = speed_ * walking * walking / (2.0 * stop.rampIn);
      state.pace = walking / stop.rampIn;
    } else if (tail < stop.rampOut) {
      along = stop.length - speed_ * tail * tail / (2.0 * stop.rampOut);
      state.pace = std::max(0.0, tail / stop.rampOut);
    } else {
      along = speed_ * (walking - 0.5 * stop.rampIn);
      state.pace = 1.0;
    }
    along = std::clamp(along, 0.0, stop.length);
  }
  const double f = stop.length > 0.0 ? along / stop.length : 0.0;
  state.x = stop.x + (next.x - stop.x) * f;
  state.z = stop.z + (next.z - stop.z) * f;
  state.distance = stop.distance + along;
  return state;
}

}  // namespace telvaro
