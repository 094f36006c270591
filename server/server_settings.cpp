// Reading the settings file through the framework's INI operations.
#include "server/server_settings.h"

#include <algorithm>
#include <cstring>

namespace {

// Milliseconds from the file in the record's microseconds; past 4,294,967 ms
// the product would wrap to an unrelated short limit, so it saturates.
uint32_t MillisecondsToMicroseconds(uint32_t milliseconds) {
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{milliseconds} * 1000, UINT32_MAX));
}

}  // namespace

ServerSettings LoadServerSettings(const char* settingsPath) {
  ServerSettings settings;
  if (settingsPath == nullptr) return settings;
  XnBool exists = 0;
  if (xnOSDoesFileExist(settingsPath, &exists) != StatusOk || !exists) return settings;

  uint32_t value = 0;
  if (xnOSReadIntFromINI(settingsPath, "Timeouts", "NoClientsExit", &value) == StatusOk) {
    settings.noClientsExit = MillisecondsToMicroseconds(value);
  }
  if (xnOSReadIntFromINI(settingsPath, "Timeouts", "NoClientsTakeOver", &value) == StatusOk) {
    settings.noClientsTakeOver = MillisecondsToMicroseconds(value);
  }
  if (xnOSReadIntFromINI(settingsPath, "Log", "On", &value) == StatusOk && value == 1) {
    xnLogInitSystem();
    xnLogSetFileOutput(1);
    settings.logEnabled = true;
    if (xnOSReadIntFromINI(settingsPath, "Log", "Level", &value) == StatusOk) {
      settings.logSeverity = static_cast<XnLogSeverity>(value);
    }
    // Read aside, so a failed read leaves the default mask in place.
    char mask[kLogMaskCapacity];
    if (xnOSReadStringFromINI(settingsPath, "Log", "Mask", mask, kLogMaskCapacity) == StatusOk) {
      std::memcpy(settings.logMask, mask, std::strlen(mask) + 1);
      xnLogSetMaskMinSeverity(settings.logMask, settings.logSeverity);
    }
  }
  if (xnOSReadIntFromINI(settingsPath, "Counters", "ConsequtiveErrors", &value) == StatusOk &&
      value != 0) {
    settings.maxConsecutiveErrors = value;
  }
  return settings;
}
