// The process exit status for a framework status.
#include "server/exit_status.h"

int ExitStatusFor(XnStatus status) {
  const int low = static_cast<int>(status & 0xFFu);
  return status != StatusOk && low == 0 ? 255 : low;
}
