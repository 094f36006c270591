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

// The window around one frame period after the last write's heartbeat: at
// most an eighth of the period, so a waiter spins at most that share of its
// time (a frame on time costs it about the part before the write); none for
// a rate that predicts nothing.
SpinWindow PredictSpinWindow(uint64_t heartbeatUs, float frameRate);

// Returns StatusOk once the side's sequence differs from `seen` (inside the
// window only a complete write ends the spin; outside it any change, as
// xnOSWaitWordChange), StatusOsMutexWaitTimeout at deadlineUs, or
// StatusOsMutexWaitFailed.
XnStatus WaitForSideWrite(const SceneSideBlock& side, uint32_t seen, SpinWindow window,
                          uint64_t deadlineUs);
