/*
 * Installs one handler for a fixed set of signals; the handler only stores the first signal's
 * number in a file-wide flag, which callers poll. Construction clears the flag and saves the old
 * actions, and destruction puts them back.
 */
#include "tools/stop_signals.h"

#include <csignal>
#include <iterator>

namespace corvessa {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t receivedSignal = 0;

void NoteSignal(int signal) {
  if (receivedSignal == 0) receivedSignal = signal;
}

}  // namespace

StopSignals::StopSignals() {
  static_assert(std::size(kStopSignals) == std::size(decltype(previous_){}));
  // Cleared before the first handler goes in, so a signal that arrives between the installations
  // below is kept.
  receivedSignal = 0;
  struct sigaction action = {};
  action.sa_handler = &NoteSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    sigaction(kStopSignals[i], &action, &previous_[i]);
  }
}

StopSignals::~StopSignals() {
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    sigaction(kStopSignals[i], &previous_[i], nullptr);
  }
}

int StopSignals::Received() const { return receivedSignal; }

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
