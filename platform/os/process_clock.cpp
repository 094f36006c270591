// The monotonic clock in microseconds and the process id, for records that
// other processes read (heartbeats, writers).
#include <unistd.h>

#include <ctime>

#include "framework/telvaro.h"

extern "C" uint64_t xnOSGetMonotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

extern "C" uint32_t xnOSGetProcessId() { return static_cast<uint32_t>(getpid()); }
