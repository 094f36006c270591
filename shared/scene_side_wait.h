// Waiting for the side object's next write without the block's mutex:
// asleep on the sequence's futex until shortly before the write that the
// writer's frame rate predicts, then spinning on the sequence for a short
// window, so that a frame on time reaches its waiters without the kernel
// waking them one after another; any other frame wakes them on the futex.
#pragma once

#include <cstdint>

#include "framework/telvaro.h"
#include "shared/scene_side_block.h"

// CLOCK_MONOTONIC microseconds (xnOSGetMonotonicMicroseconds) around the
// expected next write; empty (fromUs == untilUs) when the rate tells nothing.
struct SpinWindow {
  uint64_t fromUs = 0;
  uint64_t untilUs = 0;
};

// The window around one frame period after the last write's heartbeat. It
// is a small part of the period and bounded, so a waiter spins at most that
// share of its time; none for a rate no sensor delivers.
SpinWindow PredictSpinWindow(uint64_t heartbeatUs, float frameRate);

// Returns StatusOk once the side's sequence differs from `seen` (inside the
// window only a complete write ends the spin; outside it any change, as
// xnOSWaitWordChange), StatusOsMutexWaitTimeout at deadlineUs, or
// StatusOsMutexWaitFailed.
XnStatus WaitForSideWrite(const SceneSideBlock& side, uint32_t seen, SpinWindow window,
                          uint64_t deadlineUs);
