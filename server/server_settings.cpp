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

// Reads one integer key, noting the result in `reads` when given.
XnStatus ReadInt(const char* path, SettingsKeyIndex index, SettingsReads* reads, uint32_t* value) {
  const SettingsKey& key = kSettingsKeys[index];
  const XnStatus status = xnOSReadIntFromINI(path, key.section, key.key, value);
  if (reads != nullptr) {
    reads->read[index] = true;
    reads->status[index] = status;
  }
  return status;
}

}  // namespace

ServerSettings LoadServerSettings(const char* settingsPath, SettingsReads* reads,
                                  bool switchLogOn) {
  ServerSettings settings;
  if (settingsPath == nullptr) return settings;
  XnBool exists = 0;
  if (xnOSDoesFileExist(settingsPath, &exists) != StatusOk || !exists) return settings;
  if (reads != nullptr) reads->fileExists = true;

  uint32_t value = 0;
  if (ReadInt(settingsPath, kNoClientsExitKey, reads, &value) == StatusOk) {
    settings.noClientsExit = MillisecondsToMicroseconds(value);
  }
  if (ReadInt(settingsPath, kNoClientsTakeOverKey, reads, &value) == StatusOk) {
    settings.noClientsTakeOver = MillisecondsToMicroseconds(value);
  }
  if (ReadInt(settingsPath, kLogOnKey, reads, &value) == StatusOk && value == 1) {
    if (switchLogOn) {
      xnLogInitSystem();
      xnLogSetFileOutput(1);
    }
    settings.logEnabled = true;
    if (ReadInt(settingsPath, kLogLevelKey, reads, &value) == StatusOk) {
      settings.logSeverity = static_cast<XnLogSeverity>(value);
    }
    // Read aside, so a failed read leaves the default mask in place.
    char mask[kLogMaskCapacity];
    const SettingsKey& maskKey = kSettingsKeys[kLogMaskKey];
    const XnStatus maskStatus =
        xnOSReadStringFromINI(settingsPath, maskKey.section, maskKey.key, mask, kLogMaskCapacity);
    if (reads != nullptr) {
      reads->read[kLogMaskKey] = true;
      reads->status[kLogMaskKey] = maskStatus;
    }
    if (maskStatus == StatusOk) {
      std::memcpy(settings.logMask, mask, std::strlen(mask) + 1);
      if (switchLogOn) xnLogSetMaskMinSeverity(settings.logMask, settings.logSeverity);
    }
  }
  if (ReadInt(settingsPath, kConsecutiveErrorsKey, reads, &value) == StatusOk && value != 0) {
    settings.maxConsecutiveErrors = value;
  }
  return settings;
}
