// The server's settings: built once at start from built-in defaults and the
// optional settings file, only read afterwards.
#pragma once

#include <cstdint>

#include "framework/telvaro.h"

constexpr uint32_t kLogMaskCapacity = 260;  // terminator included

struct ServerSettings {
  uint32_t noClientsExit = 5'000'000;    // microseconds of serving without a take-over
  uint32_t noClientsTakeOver = 100'000;  // microseconds a client's block may lag in standby
  uint32_t maxConsecutiveErrors = 1;     // failed waits in a row that end the loop; never 0
  bool logEnabled = false;               // the settings switched the framework's log on
  XnLogSeverity logSeverity = kLogSeverityError;
  char logMask[kLogMaskCapacity] = "ALL";  // the mask that logSeverity applies to
};

// The defaults, overridden by the keys of the settings file at
// `settingsPath` when the path is given (non-null) and the file exists.
// Limits are read in milliseconds; one that does not fit the microsecond
// field becomes its largest value. Switches the framework's log on when
// the file's [Log] On is 1. A missing file or key keeps the defaults,
// silently; nothing fails.
ServerSettings LoadServerSettings(const char* settingsPath);
