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

// The keys of the settings file, in the order the loader reads them.
struct SettingsKey {
  const char* section;
  const char* key;
};
enum SettingsKeyIndex {
  kNoClientsExitKey,
  kNoClientsTakeOverKey,
  kLogOnKey,
  kLogLevelKey,
  kLogMaskKey,
  kConsecutiveErrorsKey,
  kSettingsKeyCount
};
inline constexpr SettingsKey kSettingsKeys[kSettingsKeyCount] = {{"Timeouts", "NoClientsExit"},
                                                                 {"Timeouts", "NoClientsTakeOver"},
                                                                 {"Log", "On"},
                                                                 {"Log", "Level"},
                                                                 {"Log", "Mask"},
                                                                 {"Counters", "ConsequtiveErrors"}};

// What the loader's reads returned, for a check of the file (corvessa settings).
struct SettingsReads {
  bool fileExists = false;
  bool read[kSettingsKeyCount] = {};        // the key was asked for
  XnStatus status[kSettingsKeyCount] = {};  // what the read returned, where it was asked for
};

// The defaults, overridden by the keys of the settings file at
// `settingsPath` when the path is given (non-null) and the file exists.
// Limits are read in milliseconds; one that does not fit the microsecond
// field becomes its largest value. Switches the framework's log on when
// the file's [Log] On is 1. A missing file or key keeps the defaults,
// silently; nothing fails.
// `reads`, when given, receives what each read returned; with `switchLogOn`
// false the log operations are left out and only the record says the log
// would be on.
ServerSettings LoadServerSettings(const char* settingsPath, SettingsReads* reads = nullptr,
                                  bool switchLogOn = true);
