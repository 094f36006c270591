// The framework log: its state and the xnLog* operations. One mutex guards
// all of it, so records from any thread are whole lines in the order of their
// calls, and the state is constant-initialised, so the log can be called from
// any static constructor. The mutex is held across fork(), so a child of a
// process whose other thread was logging can log too. Platform code logs
// under the mask "Telvaro".
//
// States: off (initially, and after xnLogClose) drops every record; on
// (xnLogInitSystem) with file output (xnLogSetFileOutput(true)) writes each
// kept record to the log file (log_file.h) in the format of log_record.h; on
// without file output drops them, having nowhere to write.
// Mask names compare without regard to ASCII case.
#include <pthread.h>

#include <chrono>
#include <cstdarg>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/telvaro.h"
#include "platform/log/log_file.h"
#include "platform/log/log_record.h"
#include "platform/os/ascii_case.h"
#include "platform/os/unique_fd.h"

namespace {

constexpr std::string_view kEveryMask = "ALL";

struct MaskMinimum {
  std::string name;
  XnLogSeverity minSeverity;
};

struct LogState {
  std::mutex guard;
  bool on = false;
  telvaro::UniqueFd file;
  // Set by "ALL": the minimum of every mask without one of its own.
  std::optional<XnLogSeverity> everyMaskMinimum;
  std::vector<MaskMinimum> maskMinimums;
};

constinit LogState theLog;

// Without these, a fork() while another thread held the mutex would leave the
// child's copy locked for ever. The child is single-threaded, with the
// forking thread as the holder, so it may unlock.
void LockForFork() { theLog.guard.lock(); }
void UnlockAfterFork() { theLog.guard.unlock(); }
[[maybe_unused]] const int forkHandlersRegistered =
    pthread_atfork(LockForFork, UnlockAfterFork, UnlockAfterFork);

// Whether a record passes its mask's minimum; a mask without any keeps all.
bool Keeps(const LogState& log, std::string_view mask, XnLogSeverity severity) {
  for (const MaskMinimum& entry : log.maskMinimums) {
    if (telvaro::EqualsIgnoringAsciiCase(entry.name, mask)) return severity >= entry.minSeverity;
  }
  return !log.everyMaskMinimum.has_value() || severity >= *log.everyMaskMinimum;
}

}  // namespace

// Switches the log on; StatusOk also when it already is.
extern "C" XnStatus xnLogInitSystem() {
  const std::lock_guard lock(theLog.guard);
  theLog.on = true;
  return StatusOk;
}

// true: creates a new log file unless one is open; false: closes it.
// StatusLogNotInitialized when the log is off; the statuses of CreateLogFile,
// after which the log stays on without file output.
extern "C" XnStatus xnLogSetFileOutput(XnBool toFile) {
  const std::lock_guard lock(theLog.guard);
  if (!theLog.on) return StatusLogNotInitialized;
  if (toFile == 0) {
    theLog.file.Reset();
    return StatusOk;
  }
  if (theLog.file.valid()) return StatusOk;
  return telvaro::CreateLogFile(&theLog.file);
}

// "ALL" sets the minimum of every mask, the ones set before (whose own
// minimums it replaces) and the ones first seen later. StatusNullArgument,
// StatusLogNotInitialized when the log is off.
extern "C" XnStatus xnLogSetMaskMinSeverity(const char* mask, XnLogSeverity minSeverity) {
  if (mask == nullptr) return StatusNullArgument;
  const std::lock_guard lock(theLog.guard);
  if (!theLog.on) return StatusLogNotInitialized;
  if (telvaro::EqualsIgnoringAsciiCase(mask, kEveryMask)) {
    theLog.everyMaskMinimum = minSeverity;
    theLog.maskMinimums.clear();
    return StatusOk;
  }
  for (MaskMinimum& entry : theLog.maskMinimums) {
    if (telvaro::EqualsIgnoringAsciiCase(entry.name, mask)) {
      entry.minSeverity = minSeverity;
      return StatusOk;
    }
  }
  theLog.maskMinimums.push_back(MaskMinimum{mask, minSeverity});
  return StatusOk;
}

// Kept records are written with one write(2) each, from a fixed buffer on the
// stack (no allocation). A null mask or format drops the record.
extern "C" void xnLogWrite(const char* mask, XnLogSeverity severity, const char* file,
                           uint32_t line, const char* format, ...) {
  if (mask == nullptr || format == nullptr) return;
  const std::lock_guard lock(theLog.guard);
  if (!theLog.on || !theLog.file.valid() || !Keeps(theLog, mask, severity)) return;
  telvaro::LogRecordBuffer record;
  va_list arguments;
  va_start(arguments, format);
  const size_t length = telvaro::FormatLogRecord(record, std::chrono::system_clock::now(), severity,
                                                 mask, file, line, format, arguments);
  va_end(arguments);
  telvaro::AppendLogRecord(theLog.file.get(), std::string_view(record.data(), length));
}

// Closes the log file and switches the log off, forgetting every mask
// minimum; a later xnLogInitSystem starts afresh (and a new file).
// StatusLogNotInitialized when the log is already off.
extern "C" XnStatus xnLogClose() {
  const std::lock_guard lock(theLog.guard);
  if (!theLog.on) return StatusLogNotInitialized;
  theLog.on = false;
  theLog.file.Reset();
  theLog.everyMaskMinimum.reset();
  theLog.maskMinimums.clear();
  return StatusOk;
}
