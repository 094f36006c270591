// Text and JSON forms of a scene for dump and watch.
#include "tools/frame_format.h"

#include <time.h>

#include <cinttypes>
#include <cstdio>

namespace corvessa::tools {
namespace {

// Builds the text line or the JSON object for one scene by appending formatted pieces to a string.
// FormatFrameText and FormatFrameJson share Writer for the origin of the frame, and the JSON form
// leaves the per-user part to AppendUsers. Entries of scene.users are read only while
// scene.sideAgrees is set, and are then paired with the points by index. The age is handed in by
// the caller, for which FrameAgeUs can supply the value.
void Append(std::string& out, const char* format, auto... values) {
  char piece[96];
  const int length = std::snprintf(piece, sizeof(piece), format, values...);
  if (length > 0) out.append(piece, static_cast<size_t>(length));
}

// Continues an object that is already open, hence the leading comma. The ids array has one entry
// per point in either case: two points without agreement give "ids":[null,null] and "users":[].
void AppendUsers(std::string& out, const Scene& scene) {
  const Snapshot& frame = scene.frame;
  out += ",\"ids\":[";
  for (uint32_t i = 0; i < frame.pointCount; ++i) {
    out += i == 0 ? "" : ",";
    if (scene.sideAgrees) {
      Append(out, "%" PRIu32, scene.users[i].label);
    } else {
      out += "null";
    }
  }
  out += "],\"users\":[";
  for (uint32_t i = 0; scene.sideAgrees && i < frame.pointCount; ++i) {
    const User& user = scene.users[i];
    Append(out, "%s{\"id\":%" PRIu32 ",\"pixels\":%" PRIu32, i == 0 ? "" : ",", user.label,
           user.pixelCount);
    Append(out, ",\"box\":[%u,%u,%u,%u]", unsigned{user.left}, unsigned{user.top},
           unsigned{user.right}, unsigned{user.bottom});
    Append(out, ",\"centroid\":[%.3f,%.3f]}", static_cast<double>(user.centroidX),
           static_cast<double>(user.centroidY));
  }
  out += "]";
}

}  // namespace

// Decided by the kClientUpdated bit alone; other flags make no difference.
const char* Writer(const Snapshot& snapshot) {
  return (snapshot.flags & kClientUpdated) != 0 ? "client" : "server";
}

const char* ModeName(uint32_t serverMode) {
  switch (serverMode) {
    case kCorvessaModeServing:
      return "serving";
    case kCorvessaModeStandby:
      return "standby";
    // Any other value still gives a printable name, so callers need no check of their own.
    default:
      return "unknown";
  }
}

std::string FormatFrameText(const Scene& scene, std::optional<int64_t> ageUs) {
  const Snapshot& frame = scene.frame;
  std::string out;
  Append(out, "timestamp %" PRIu64 " ", frame.timestamp);
  // Microseconds to milliseconds: 1500 prints as "age 1.5 ms".
  if (ageUs) Append(out, "age %.1f ms ", static_cast<double>(*ageUs) / 1000.0);
  Append(out, "%s points %" PRIu32 ":", Writer(frame), frame.pointCount);
  for (uint32_t i = 0; i < frame.pointCount; ++i) {
    const Point& point = frame.points[i];
    // Label 0 is left out of the text, whereas the JSON ids array writes it as 0.
    if (scene.sideAgrees && scene.users[i].label != 0) Append(out, " #%" PRIu32, scene.users[i].label);
    Append(out, " (%" PRId32 ", %" PRId32 ", %" PRId32 ")", point.x, point.y, point.z);
  }
  return out;
}

std::string FormatFrameJson(const Scene& scene, std::optional<int64_t> ageUs) {
  const Snapshot& frame = scene.frame;
  std::string out;
  Append(out, "{\"timestamp\":%" PRIu64, frame.timestamp);
  if (ageUs) Append(out, ",\"age_us\":%" PRId64, *ageUs);
  Append(out, ",\"flags\":%" PRIu32 ",\"writer\":\"%s\",\"points\":[", frame.flags, Writer(frame));
  for (uint32_t i = 0; i < frame.pointCount; ++i) {
    const Point& point = frame.points[i];
    Append(out, "%s[%" PRId32 ",%" PRId32 ",%" PRId32 "]", i == 0 ? "" : ",", point.x, point.y,
           point.z);
  }
  out += "]";
  AppendUsers(out, scene);
  Append(out, ",\"side_agrees\":%s,\"writer_pid\":%" PRIu32 ",\"mode\":\"%s\"",
         scene.sideAgrees ? "true" : "false", scene.writerPid, ModeName(scene.serverMode));
  Append(out, ",\"frame_rate\":%.2f,\"frame_counter\":%" PRIu64,
         static_cast<double>(scene.frameRate), scene.frameCounter);
  // Whole milliseconds, rounded down: 1999 microseconds become 1. The closing brace ends the
  // object begun at the top.
  Append(out, ",\"no_clients_exit_ms\":%" PRIu32 ",\"no_clients_take_over_ms\":%" PRIu32 "}",
         scene.noClientsExitUs / 1000, scene.noClientsTakeOverUs / 1000);
  return out;
}

// Reads the clock that setting the wall time does not move. 12 s and 345678901 ns give 12345678.
int64_t MonotonicNowUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1'000'000 + now.tv_nsec / 1000;
}

// Meaningful only for timestamps in microseconds of the same monotonic clock. A timestamp ahead of
// now gives a negative age, which is why the result is signed.
int64_t FrameAgeUs(const Snapshot& snapshot) {
  return MonotonicNowUs() - static_cast<int64_t>(snapshot.timestamp);
}

}  // namespace corvessa::tools
