// What the platform's test modules count, read by tests through the module's own export.
#pragma once

#include <cstdint>

#include "framework/telvaro.h"

extern "C" {

struct TestModuleCounters {
  uint64_t creates;
  uint64_t destroys;
  uint64_t starts;
  uint64_t stops;
  uint64_t updates;
  XnDepthIntrinsics lastIntrinsics;  // of the last frame updated
};

// The export a test looks up in the loaded module (dlopen with RTLD_NOLOAD, then dlsym).
#define TEST_MODULE_COUNTERS_SYMBOL "TestModuleGetCounters"
using TestModuleCountersFunction = const TestModuleCounters* (*)();
// While held, every update waits (up to 10 s) until it is let go; the second export tells how
// many updates wait now.
#define TEST_MODULE_HOLD_SYMBOL "TestModuleHoldUpdates"
using TestModuleHoldFunction = void (*)(bool hold);
#define TEST_MODULE_HELD_SYMBOL "TestModuleUpdatesHeld"
using TestModuleHeldFunction = int (*)();
}
