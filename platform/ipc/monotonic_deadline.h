// Absolute CLOCK_MONOTONIC deadlines for the platform's timed waits: a
// stepped wall clock neither stretches nor cuts them.
#pragma once

#include <cstdint>
#include <ctime>

namespace telvaro {

inline timespec MonotonicDeadline(uint32_t timeoutMs) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

}  // namespace telvaro
