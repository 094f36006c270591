// What the named mutex keeps beyond the framework operations of telvaro.h:
// its count of recovered holder deaths.
#pragma once

#include <cstdint>

#include "framework/telvaro.h"

namespace telvaro {

// How often, over all processes, a locker of this mutex found its holder dead
// and recovered the lock (each also logged as a warning). 0 for null.
uint32_t MutexOwnerDeathCount(XnMutexHandle mutex);

}  // namespace telvaro
