// SIGINT, SIGTERM and SIGHUP as a request to stop: a long-running command
// checks it once per frame and ends through its normal end steps (closing
// the block and its mutex, the log) instead of dying at once and leaving its
// named objects behind.
#pragma once

#include <signal.h>

namespace corvessa {

class StopSignals {
 public:
  // Catches the three signals, with SA_RESTART so that no call fails for
  // them; one object at a time per process.
  StopSignals();
  // Gives the three signals back their previous handlers.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The first of the signals received since construction, or 0.
  int Received() const;

  // "SIGINT", "SIGTERM" or "SIGHUP"; "signal" for any other number.
  static const char* NameOf(int signal);

 private:
  struct sigaction previous_[3] = {};
};

}  // namespace corvessa
