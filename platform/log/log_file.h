// The log's output file: its folder, its name, and record appends that leave
// only whole lines when the process is killed between two of them. A kill
// during an append may cut that last record short: Linux ends a write to a
// regular file between two pages on a fatal signal. Earlier records stay
// whole, and no other record ever lands inside one.
//
// Folder: $TELVARO_LOG_DIR, or "./Log" when it is unset or empty; made with
// its parents (mode 0755 before the umask) when missing.
// Name: <program>_<YYYY-MM-DDTHH-MM-SS>_<pid>.log, e.g.
// corvessa-server_2026-12-18T10-17-32_12345.log: the program's short name
// (bytes outside [A-Za-z0-9._-] become "_"), the UTC time the file was opened
// and the process id. When that name is taken (a second file within one
// second), <program>_<time>_<pid>_<n>.log with n = 2, 3, ...
#pragma once

#include <string_view>

#include "framework/telvaro.h"
#include "platform/os/unique_fd.h"

namespace telvaro {

// Creates a new log file (never reuses an existing one), mode 0644 before the
// umask, opened for appending. StatusLogDirectoryFailed when the folder cannot
// be made; StatusLogFileOpenFailed when no new file can be created in it.
XnStatus CreateLogFile(UniqueFd* file);

// Appends one record with one write(2) to the O_APPEND descriptor, so it
// lands whole after every earlier record; a short write (disk full) is
// continued, a failed one drops the record.
void AppendLogRecord(int file, std::string_view record);

}  // namespace telvaro
