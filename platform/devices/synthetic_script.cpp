// Where a scripted person or object is at a moment: people walk their path at the speed
// each leg takes, speed up and slow down at stops, and turn over a short time; objects move
// eased from key to key.
#include "platform/devices/synthetic_script.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace telvaro {
namespace {

constexpr double kCruiseSpeed = 1.2;  // m/s at which the gait's swing is full
constexpr double kRampSeconds = 0.5;  // speeding up after a stop, slowing down before one
constexpr double kTurnSeconds = 0.5;  // a change of heading takes this long
constexpr double kShuffleM = 0.5;     // shorter legs are stepped without turning
constexpr double kShufflePace = 0.3;

double SmoothStep(double f) {
  f = std::clamp(f, 0.0, 1.0);
  return f * f * (3.0 - 2.0 * f);
}

double Length(const PathPoint& a, const PathPoint& b) { return std::hypot(b.x - a.x, b.z - a.z); }

// The heading on the leg from `from` to `to` given the one before it.
double LegHeading(const PathPoint& from, const PathPoint& to, double before) {
  if (Length(from, to) >= kShuffleM) return std::atan2(to.x - from.x, to.z - from.z);
  if (!std::isnan(to.face)) return to.face;
  return std::isnan(from.face) ? before : from.face;
}

double Turned(double before, double after, double elapsed) {
  const double turn = std::remainder(after - before, 2.0 * std::numbers::pi);
  return before + turn * SmoothStep(elapsed / kTurnSeconds);
}

}  // namespace

double PostureAt(std::span<const PostureSpan> spans, double seconds) {
  double most = 0.0;
  for (const PostureSpan& span : spans) {
    most = std::max(most, span.level * std::min(SmoothStep((seconds - span.from) / span.ease),
                                                SmoothStep((span.to - seconds) / span.ease)));
  }
  return most;
}

BodyPose PoseAt(const ScriptPerson& person, const BodyBuild& build, double seconds) {
  const std::span<const PathPoint> path = person.path;
  BodyPose pose;
  pose.seconds = seconds;
  double heading = std::isnan(path[0].face) ? std::numbers::pi : path[0].face;
  double before = heading;
  double distance = 0.0;
  size_t leg = 0;
  for (; leg + 1 < path.size(); ++leg) {
    before = heading;
    heading = LegHeading(path[leg], path[leg + 1], heading);
    if (seconds < path[leg + 1].t) break;
    distance += Length(path[leg], path[leg + 1]);
  }
  if (leg + 1 >= path.size()) {
    // After the last point: standing there.
    const PathPoint& last = path.back();
    before = heading;
    heading = std::isnan(last.face) ? heading : last.face;
    pose.x = last.x;
    pose.z = last.z;
    pose.heading = Turned(before, heading, seconds - last.t);
  } else {
    const PathPoint& from = path[leg];
    const PathPoint& to = path[leg + 1];
    const double duration = to.t - from.t;
    const double f = std::clamp((seconds - from.t) / duration, 0.0, 1.0);
    const double length = Length(from, to);
    pose.x = from.x + f * (to.x - from.x);
    pose.z = from.z + f * (to.z - from.z);
    distance += f * length;
    pose.heading = Turned(before, heading, seconds - from.t);
    if (length >= kShuffleM) {
      auto still = [&path](size_t a) {
        return a + 1 >= path.size() || Length(path[a], path[a + 1]) == 0.0;
      };
      const double elapsed = seconds - from.t;
      const double left = to.t - seconds;
      const bool stopBefore = leg > 0 && still(leg - 1);
      const bool stopAfter = still(leg + 1);
      double ramp = 1.0;
      if (stopBefore) ramp = std::min(ramp, SmoothStep(elapsed / kRampSeconds));
      if (stopAfter) ramp = std::min(ramp, SmoothStep(left / kRampSeconds));
      pose.pace = std::min(1.0, length / duration / kCruiseSpeed) * ramp;
    } else if (length > 0.0) {
      pose.pace = kShufflePace;
    }
  }
  const double standing = 1.0 - pose.pace;
  pose.heading +=
      0.05 * standing * std::sin(2.0 * std::numbers::pi * seconds / 4.3 + build.swayPhase);
  pose.phase = 2.0 * std::numbers::pi * distance / build.stride;
  pose.sit = PostureAt(person.sit, seconds);
  pose.carry = PostureAt(person.carry, seconds);
  pose.wave = PostureAt(person.wave, seconds);
  pose.pace *= 1.0 - pose.sit;
  // Leaning forward to get up or sit down, and slightly back when seated.
  pose.lean = 0.7 * PostureAt(person.bend, seconds) + 0.45 * std::sin(std::numbers::pi * pose.sit) -
              0.08 * pose.sit;
  return pose;
}

ObjectPlacement PlaceAt(const ScriptObject& object, double seconds) {
  const std::span<const ObjectKey> keys = object.keys;
  if (seconds <= keys.front().t) return keys.front().at;
  for (size_t k = 0; k + 1 < keys.size(); ++k) {
    if (seconds >= keys[k + 1].t) continue;
    const ObjectPlacement& a = keys[k].at;
    const ObjectPlacement& b = keys[k + 1].at;
    const double f = SmoothStep((seconds - keys[k].t) / (keys[k + 1].t - keys[k].t));
    return {a.x + f * (b.x - a.x), a.z + f * (b.z - a.z), a.y + f * (b.y - a.y),
            a.yaw + f * (b.yaw - a.yaw)};
  }
  return keys.back().at;
}

}  // namespace telvaro
