// SIGINT, SIGTERM and SIGHUP as a request to stop: a long-running command
// checks it once per frame and ends through its normal end steps (closing
// the block and its mutex, the log) instead of dying at once and leaving its
// named objects behind.
#pragma once

#include <signal.h>

namespace corvessa {

enum class StopSignalMode {
  // A handler notes the signal, with SA_RESTART so that no call fails for it.
  kCatch,
  // The signals are blocked in the constructing thread, and so in every
  // thread it starts later, and taken only when asked: for programs whose
  // library threads (DDS) must never be interrupted. Construct before the
  // first such thread starts.
  kBlock,
};

class StopSignals {
 public:
  // One object at a time per process.
  explicit StopSignals(StopSignalMode mode = StopSignalMode::kCatch);
  // Gives the three signals back their previous handlers, or the thread its
  // previous mask (a stop signal still pending is taken first, so it does
  // not end the process on the way out).
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // False when the handlers or the mask could not be set.
  bool Armed() const { return armed_; }

  // The first of the signals received since construction, or 0; in kBlock
  // mode a pending one is taken without waiting.
  int Received() const;

  // kBlock mode: sleeps until one of the signals arrives (at once when one
  // already did) and returns it. kCatch mode: Received(), without waiting.
  int Wait() const;

  // "SIGINT", "SIGTERM" or "SIGHUP"; "signal" for any other number.
  static const char* NameOf(int signal);

 private:
  StopSignalMode mode_;
  bool armed_ = true;
  struct sigaction previous_[3] = {};
  sigset_t previousMask_ = {};
};

}  // namespace corvessa
