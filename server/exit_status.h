// The process exit status for a framework status.
#pragma once

#include "framework/telvaro.h"

// The low 8 bits of `status`, which is all a parent sees; 255 when those
// bits are 0 for a non-zero status, so no failure reads as success.
int ExitStatusFor(XnStatus status);
