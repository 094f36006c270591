// Texts of the framework's statuses. Each text names what failed, so a
// console line or log record is enough to act on.
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

#include "framework/telvaro.h"

namespace {

// Gives each status a text that the caller neither frees nor copies. xnGetStatusString scans a
// constant table and returns the literal of the matching row; a status without a row goes to
// UnknownStatusText, which builds a text from the number on first request and keeps it. Only that
// second path has shared, changing state, and it guards it with its own mutex, so known statuses
// are looked up without a lock.
struct StatusText {
  XnStatus status;
  // Points to a string literal in the table, so it needs no owner.
  const char* text;
};

// The order of the rows carries no meaning, but the first match wins, so a second row for the same
// status would never be reached. A status added to the framework without a row here still gets a
// text, though only its number.
constexpr StatusText kStatusTexts[] = {
    {StatusOk, "OK"},
    {StatusInvalidHandle, "Invalid handle (null, stale or of the wrong kind)"},
    {StatusNullArgument, "A required argument is null"},
    {StatusBadArgument, "An argument is out of its range"},
    {StatusOutOfMemory, "Out of memory"},
    {StatusBufferTooSmall, "The result does not fit the buffer"},
    {StatusWrongNodeType, "The node is of the wrong type for this operation"},
    {StatusUnknownProperty, "The node has no such property"},
    {StatusBadPropertyValue, "The node refuses this property value"},
    {StatusNoNewData, "The node has produced no frame yet"},
    {StatusDeviceFailure, "The sensor did not deliver a frame"},
    {StatusNotGenerating, "The node is not generating"},
    {StatusContextShutDown, "The node's context has shut down"},
    {StatusEndOfStream, "The source has no more frames"},
    {StatusNoNodePresent, "No node of the requested kind is present"},
    {StatusOsFileNotFound, "File not found"},
    {StatusOsFileReadFailed, "Reading the file failed"},
    {StatusOsIniKeyNotFound, "Key not found in the settings file"},
    {StatusOsIniBadInteger, "Settings value is not an unsigned 32-bit decimal integer"},
    {StatusOsFileStatFailed, "stat of the file failed"},
    {StatusOsMutexCreateFailed,
     "pthread_mutexattr_* or pthread_mutex_init of the named mutex failed"},
    {StatusOsMutexLockTimeout, "The mutex was not had within the time-out"},
    {StatusOsMutexLockFailed, "pthread_mutex_clocklock failed"},
    {StatusOsMutexNotOwner, "Unlock of a mutex that the calling thread does not hold"},
    {StatusOsMutexUnlockFailed, "pthread_mutex_unlock failed"},
    {StatusOsMutexOtherNamespace, "The mutex belongs to processes of another PID namespace"},
    {StatusOsMutexWaitTimeout, "No release of the mutex within the time-out"},
    {StatusOsMutexWaitFailed, "futex wait for a release of the mutex failed"},
    {StatusOsSharedMemoryOpenFailed, "shm_open failed"},
    {StatusOsSharedMemoryOtherOwner, "The shared-memory object is owned by another user"},
    {StatusOsSharedMemoryNotRegular,
     "The shared-memory name refers to something other than a regular object"},
    {StatusOsSharedMemoryWrongLayout, "The shared-memory object has another size or layout"},
    {StatusOsSharedMemoryMapFailed, "mmap of the shared-memory object failed"},
    {StatusOsSharedMemoryBusy,
     "The shared-memory object is being opened or closed by another process for too long"},
    {StatusOsSharedMemoryResizeFailed, "ftruncate of the shared-memory object failed"},
    {StatusOsSharedMemoryLockFailed, "fcntl lock of the shared-memory object failed"},
    {StatusOsSharedMemoryNameTooLong, "The name is longer than 259 bytes"},
    {StatusOsSharedMemoryStatFailed,
     "fstat or lstat of the shared-memory object, or stat of /proc/self/ns/pid, failed"},
    {StatusOsSharedMemoryChmodFailed, "fchmod of the shared-memory object to mode 0600 failed"},
    {StatusOsSharedMemoryUnlinkFailed, "shm_unlink of the shared-memory object failed"},
    {StatusLogNotInitialized, "The log is not initialised"},
    {StatusLogFileOpenFailed, "Opening the log file failed"},
    {StatusLogDirectoryFailed, "Creating the log directory failed"},
    {StatusModuleLoadFailed, "Loading the module failed"},
    {StatusModuleBadVersion, "The module was built for another module interface version"},
    {StatusClientDamagedBlock, "The shared block is damaged: its pointCount exceeds 10"},
    {StatusClientNoPublication, "No frame was published on the shared block within the time-out"},
    {StatusClientWaitTimeout,
     "Frames were published on the shared block, but none newer than the one asked for"},
    {StatusClientNotNewer,
     "The frame is not newer than the shared block's: timestamps never go backwards"},
};

// Texts for unknown statuses are made once per status and kept, so the
// pointer stays valid for the caller.
const char* UnknownStatusText(XnStatus status) {
  static std::mutex guard;
  // The map's nodes stay where they are when it grows, so pointers handed out earlier remain
  // valid. A container that moves its strings would break them, as a short string may keep its
  // characters inside the object. Entries are not erased, so the map holds one for each distinct
  // unknown status asked for.
  static std::unordered_map<XnStatus, std::string> texts;
  // Held from the look-up until the text is complete, so a second thread asking for the same
  // status cannot receive the still empty string.
  const std::lock_guard lock(guard);
  // Adds an empty string for a new status and leaves an existing one untouched; `inserted` tells
  // the two apart.
  auto [it, inserted] = texts.try_emplace(status);
  if (inserted) {
    // The longest text of a 32-bit status, "Unknown status 4294967295 (0xFFFFFFFF)", takes 38
    // characters and the terminator, which fits in 48.
    char text[48];
    std::snprintf(text, sizeof(text), "Unknown status %u (0x%X)", status, status);
    // Written only on first insertion. Assigning again on a later call could change the characters
    // behind a pointer that a caller still holds.
    it->second = text;
  }
  return it->second.c_str();
}

}  // namespace

extern "C" const char* xnGetStatusString(XnStatus status) {
  for (const StatusText& entry : kStatusTexts) {
    if (entry.status == status) return entry.text;
  }
  // Reached only after the whole table has been compared, so a status with a row never creates an
  // entry in the map.
  return UnknownStatusText(status);
}
