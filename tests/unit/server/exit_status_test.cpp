// The exit status a parent sees for each framework status.
#include "server/exit_status.h"

#include <gtest/gtest.h>

namespace {

TEST(ExitStatusFor, KeepsTheLowEightBitsAndNeverReadsAsSuccessForAFailure) {
  const struct {
    XnStatus status;
    int exit;
  } cases[] = {
      {StatusOk, 0},
      {1, 1},
      {StatusNoNodePresent, 0x1D},
      {StatusOsMutexLockTimeout, 0x02},
      {0xFF, 255},
      {0x100, 255},  // low bits 0: would read as success
      {StatusOsSharedMemoryOpenFailed, 1},
      {0xFFFFFF00u, 255},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExitStatusFor(c.status), c.exit) << "status " << c.status;
  }
}

}  // namespace
