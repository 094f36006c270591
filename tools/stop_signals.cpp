// StopSignals: a handler that notes the signal, or the signals blocked and
// taken when asked.
#include "tools/stop_signals.h"

#include <pthread.h>
#include <time.h>

#include <csignal>
#include <iterator>

namespace corvessa {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t receivedSignal = 0;

void NoteSignal(int signal) {
  if (receivedSignal == 0) receivedSignal = signal;
}

sigset_t StopSignalSet() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : kStopSignals) sigaddset(&signals, signal);
  return signals;
}

// Takes a pending stop signal, waiting at most `timeout` (null: for ever).
void TakePending(const timespec* timeout) {
  const sigset_t signals = StopSignalSet();
  const int signal = timeout != nullptr ? sigtimedwait(&signals, nullptr, timeout)
                                        : sigwaitinfo(&signals, nullptr);
  if (signal > 0) NoteSignal(signal);
}

constexpr timespec kNoWait{};

}  // namespace

StopSignals::StopSignals(StopSignalMode mode) : mode_(mode) {
  static_assert(std::size(kStopSignals) == std::size(decltype(previous_){}));
  receivedSignal = 0;
  if (mode_ == StopSignalMode::kBlock) {
    const sigset_t signals = StopSignalSet();
    armed_ = pthread_sigmask(SIG_BLOCK, &signals, &previousMask_) == 0;
    return;
  }
  struct sigaction action = {};
  action.sa_handler = &NoteSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    armed_ = sigaction(kStopSignals[i], &action, &previous_[i]) == 0 && armed_;
  }
}

StopSignals::~StopSignals() {
  if (mode_ == StopSignalMode::kBlock) {
    if (!armed_) return;
    const sigset_t signals = StopSignalSet();
    while (sigtimedwait(&signals, nullptr, &kNoWait) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    return;
  }
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    sigaction(kStopSignals[i], &previous_[i], nullptr);
  }
}

int StopSignals::Received() const {
  if (mode_ == StopSignalMode::kBlock && receivedSignal == 0) TakePending(&kNoWait);
  return receivedSignal;
}

int StopSignals::Wait() const {
  while (mode_ == StopSignalMode::kBlock && receivedSignal == 0) TakePending(nullptr);
  return receivedSignal;
}

const char* StopSignals::NameOf(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal";
  }
}

}  // namespace corvessa
