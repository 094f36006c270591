// FormatListTable: corvessa list's columns.
#include "tools/list_table.h"

#include <algorithm>
#include <cstdio>

namespace corvessa::tools {
namespace {

// Lays out the table of shared blocks as text. FormatListTable first finds the width of the
// connection column, then sends the heading and the entries through the same Row, which is what
// keeps the columns in line. Ages are counted in microseconds, the unit of these constants.
constexpr int64_t kMillisecond = 1'000;
constexpr int64_t kSecond = 1'000'000;
constexpr int64_t kMinute = 60 * kSecond;

std::string Row(int connectionWidth, const char* connection, const char* writer, const char* mode,
                const char* rate, const char* age, const char* state) {
  char line[512];
  const int length = std::snprintf(line, sizeof line, "%-*s  %-16s %-8s %7s %10s  %s\n",
                                   connectionWidth, connection, writer, mode, rate, age, state);
  // A connection string is at most 259 bytes, so the line always fits.
  return std::string(line, static_cast<size_t>(std::clamp(length, 0, int(sizeof line) - 1)));
}

}  // namespace

std::string FormatListAge(std::optional<int64_t> ageUs) {
  if (!ageUs) return "never";
  const int64_t age = *ageUs;
  // Must come first: a negative age would otherwise pass the test for under a second and print as
  // milliseconds.
  if (age < 0) return "ahead";
  char text[32];
  if (age < kSecond) {
    std::snprintf(text, sizeof text, "%lld ms", static_cast<long long>(age / kMillisecond));
  } else if (age < 100 * kSecond) {
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(age) / kSecond);
  } else if (age < 100 * kMinute) {
    std::snprintf(text, sizeof text, "%lld min", static_cast<long long>(age / kMinute));
  } else {
    std::snprintf(text, sizeof text, "%lld h", static_cast<long long>(age / (60 * kMinute)));
  }
  return text;
}

std::string FormatListTable(const std::vector<ListEntry>& entries) {
  // Starts from the heading's 10 characters, without the terminator, so short names or an empty
  // list still leave room for it.
  int width = sizeof("CONNECTION") - 1;
  for (const ListEntry& entry : entries) width = std::max(width, int(entry.connection.size()));
  std::string out = Row(width, "CONNECTION", "WRITER", "MODE", "FPS", "AGE", "STATE");
  for (const ListEntry& entry : entries) {
    // Pid 0 stands for an unknown process, so the writer's name is then shown alone.
    const std::string writer =
        entry.pid != 0 ? std::string(entry.writer) + " " + std::to_string(entry.pid) : entry.writer;
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", entry.frameRate);
    // The state is the last column and is not padded, so the longer text shifts nothing.
    const std::string state =
        std::string(entry.live ? "live" : "stale") + (entry.sideAgrees ? "" : " (block only)");
    out += Row(width, entry.connection.c_str(), writer.c_str(), entry.mode, rate,
               FormatListAge(entry.ageUs).c_str(), state.c_str());
  }
  return out;
}

}  // namespace corvessa::tools
