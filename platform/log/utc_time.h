// The UTC calendar date and time of a wall-clock instant, for log records and
// log file names.
#pragma once

#include <chrono>

namespace telvaro {

struct UtcTime {
  int year;
  unsigned month;  // 1-12
  unsigned day;    // 1-31
  unsigned hour;
  unsigned minute;
  unsigned second;
  unsigned millisecond;
};

// Pure arithmetic: no time-zone data, no locks, no allocation.
UtcTime ToUtcTime(std::chrono::system_clock::time_point instant);

}  // namespace telvaro
