// WaitForSideWrite: the futex outside the predicted window, a spin inside.
#include "shared/scene_side_wait.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace {

// A writer faster than this is met on the futex; one slower is no sensor.
constexpr float kFastestSpinRate = 500.0f;
constexpr float kSlowestSpinRate = 1.0f;
// The window opens before the expected write by a 64th of the period and
// closes a 32nd after it: a waiter's own timer fires tens of microseconds
// late on a busy or virtual machine, and a late frame costs spinning only
// while it is late. The bounds keep the spin short at slow rates and wide
// enough for that timer at fast ones; the whole window stays within an
// eighth of the period at every rate spun for.
constexpr uint64_t kLeadDivisor = 64;
constexpr uint64_t kLagDivisor = 32;
constexpr uint64_t kMinLeadUs = 100;
constexpr uint64_t kMaxLeadUs = 250;
constexpr uint64_t kMinLagUs = 150;
constexpr uint64_t kMaxLagUs = 1000;

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Spins until a complete write after `seen` or untilUs. Yields between
// looks, so waiters sharing a processor take turns instead of one spinning
// out its time slice while the others miss the write.
bool SpinForWrite(const uint32_t& word, uint32_t seen, uint64_t untilUs) {
  constexpr int kRelaxesPerLook = 16;
  // Only loaded; atomic_ref needs a non-const object.
  std::atomic_ref<uint32_t> sequence(const_cast<uint32_t&>(word));
  for (;;) {
    const uint32_t now = sequence.load(std::memory_order_acquire);
    if (now != seen && (now & 1u) == 0) return true;
    if (xnOSGetMonotonicMicroseconds() >= untilUs) return false;
    for (int i = 0; i < kRelaxesPerLook; ++i) CpuRelax();
    std::this_thread::yield();
  }
}

}  // namespace

SpinWindow PredictSpinWindow(uint64_t heartbeatUs, float frameRate) {
  if (!std::isfinite(frameRate) || frameRate < kSlowestSpinRate || frameRate > kFastestSpinRate) {
    return {};
  }
  const auto periodUs = static_cast<uint64_t>(1e6 / double(frameRate));
  const uint64_t expectedUs = heartbeatUs + periodUs;
  return {expectedUs - std::clamp(periodUs / kLeadDivisor, kMinLeadUs, kMaxLeadUs),
          expectedUs + std::clamp(periodUs / kLagDivisor, kMinLagUs, kMaxLagUs)};
}

XnStatus WaitForSideWrite(const SceneSideBlock& side, uint32_t seen, SpinWindow window,
                          uint64_t deadlineUs) {
  const uint32_t& word = side.sequence;
  const uint64_t spinUntil = std::min(window.untilUs, deadlineUs);
  uint64_t now = xnOSGetMonotonicMicroseconds();
  if (now < window.fromUs && window.fromUs < spinUntil) {
    const XnStatus early = xnOSWaitWordChangeUntil(&word, seen, window.fromUs);
    if (early != StatusOsMutexWaitTimeout) return early;
    now = xnOSGetMonotonicMicroseconds();
  }
  if (now >= window.fromUs && now < spinUntil && SpinForWrite(word, seen, spinUntil)) {
    return StatusOk;
  }
  return xnOSWaitWordChangeUntil(&word, seen, deadlineUs);
}
