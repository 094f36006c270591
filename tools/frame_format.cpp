// Text and JSON forms of a snapshot for dump and watch.
#include "tools/frame_format.h"

#include <time.h>

#include <cinttypes>
#include <cstdio>

namespace corvessa::tools {
namespace {

void Append(std::string& out, const char* format, auto... values) {
  char piece[64];
  const int length = std::snprintf(piece, sizeof(piece), format, values...);
  if (length > 0) out.append(piece, static_cast<size_t>(length));
}

}  // namespace

const char* Writer(const Snapshot& snapshot) {
  return (snapshot.flags & kClientUpdated) != 0 ? "client" : "server";
}

std::string FormatFrameText(const Snapshot& snapshot, std::optional<int64_t> ageUs) {
  std::string out;
  Append(out, "timestamp %" PRIu64 " ", snapshot.timestamp);
  if (ageUs) Append(out, "age %.1f ms ", static_cast<double>(*ageUs) / 1000.0);
  Append(out, "%s points %" PRIu32 ":", Writer(snapshot), snapshot.pointCount);
  for (uint32_t i = 0; i < snapshot.pointCount; ++i) {
    const Point& point = snapshot.points[i];
    Append(out, " (%" PRId32 ", %" PRId32 ", %" PRId32 ")", point.x, point.y, point.z);
  }
  return out;
}

std::string FormatFrameJson(const Snapshot& snapshot, std::optional<int64_t> ageUs) {
  std::string out;
  Append(out, "{\"timestamp\":%" PRIu64, snapshot.timestamp);
  if (ageUs) Append(out, ",\"age_us\":%" PRId64, *ageUs);
  Append(out, ",\"flags\":%" PRIu32 ",\"writer\":\"%s\",\"points\":[", snapshot.flags,
         Writer(snapshot));
  for (uint32_t i = 0; i < snapshot.pointCount; ++i) {
    const Point& point = snapshot.points[i];
    Append(out, "%s[%" PRId32 ",%" PRId32 ",%" PRId32 "]", i == 0 ? "" : ",", point.x, point.y,
           point.z);
  }
  out += "]}";
  return out;
}

int64_t FrameAgeUs(const Snapshot& snapshot) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t nowUs = int64_t{now.tv_sec} * 1'000'000 + now.tv_nsec / 1000;
  return nowUs - static_cast<int64_t>(snapshot.timestamp);
}

}  // namespace corvessa::tools
