// The stop request: the signals held pending and taken without waiting.
#include "tools/bridge/stop_request.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

namespace corvessa::tools {
namespace {

// Turns SIGTERM and SIGINT into a flag that a caller can poll or sleep on: once blocked, both stay
// pending until a wait takes one, and the flag remembers it for later calls.
sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

bool stopRequested = false;

}  // namespace

bool BlockStopSignals() {
  const sigset_t signals = StopSignals();
  return pthread_sigmask(SIG_BLOCK, &signals, nullptr) == 0;
}

bool StopRequested() {
  if (stopRequested) return true;
  const sigset_t signals = StopSignals();
  const timespec noWait{};
  // With a zero timeout this returns at once, and gives -1 when neither signal is pending.
  stopRequested = sigtimedwait(&signals, nullptr, &noWait) > 0;
  return stopRequested;
}

void WaitForStopRequest() {
  const sigset_t signals = StopSignals();
  while (!stopRequested) stopRequested = sigwaitinfo(&signals, nullptr) > 0;
}

}  // namespace corvessa::tools
