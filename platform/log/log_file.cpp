// Log file creation and appends.
#include "platform/log/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/log/utc_time.h"

namespace telvaro {

namespace {

constexpr char kDefaultLogDirectory[] = "./Log";
constexpr char kFallbackProgramName[] = "telvaro";
constexpr unsigned kMaxNameAttempts = 1000;

// An empty TELVARO_LOG_DIR counts as unset. The default is relative, so it follows the working
// directory at the time of the call.
std::filesystem::path LogDirectory() {
  const char* configured = std::getenv("TELVARO_LOG_DIR");
  return (configured != nullptr && configured[0] != '\0') ? configured : kDefaultLogDirectory;
}

bool IsFileNameSafe(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

std::string ProgramName() {
  std::string name = program_invocation_short_name;
  if (name.empty()) return kFallbackProgramName;
  // Replacing every other byte, '/' included, keeps the result a single path component: "my tool"
  // becomes "my_tool".
  for (char& c : name) {
    if (!IsFileNameSafe(c)) c = '_';
  }
  return name;
}

// The file name without the ".log" ending, before any attempt number.
std::string FileNameStem() {
  // This is the time of the call, not of the process start, so a log reopened later gets a new
  // stamp.
  const UtcTime start = ToUtcTime(std::chrono::system_clock::now());
  char stamp[64];
  std::snprintf(stamp, sizeof(stamp), "_%04d-%02u-%02uT%02u-%02u-%02u_%ld", start.year, start.month,
                start.day, start.hour, start.minute, start.second, static_cast<long>(::getpid()));
  return ProgramName() + stamp;
}

}  // namespace

XnStatus CreateLogFile(UniqueFd* file) {
  const std::filesystem::path directory = LogDirectory();
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  // The outcome of create_directories is not consulted; what counts is whether a directory is
  // there now, whoever made it.
  if (!std::filesystem::is_directory(directory, error)) return StatusLogDirectoryFailed;

  const std::string stem = FileNameStem();
  // The first attempt has no number; later ones end in "_2" up to "_1000".
  for (unsigned attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
    const std::string name =
        attempt == 1 ? stem + ".log" : stem + "_" + std::to_string(attempt) + ".log";
    // O_EXCL makes an existing file fail with EEXIST instead of being reused, as when one process
    // reopens its log within the same second. O_APPEND puts each write at the current end of the
    // file.
    const int fd = ::open((directory / name).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      file->Reset(fd);
      return StatusOk;
    }
    // Only a taken name is worth another attempt; other errors end the search at once.
    if (errno != EEXIST) return StatusLogFileOpenFailed;
  }
  return StatusLogFileOpenFailed;
}

void AppendLogRecord(int file, std::string_view record) {
  // A write may take only part of the record, so the loop goes on with the rest. An interrupted
  // call is repeated; any other error, or a write of zero bytes, drops what remains without
  // telling the caller.
  while (!record.empty()) {
    const ssize_t written = ::write(file, record.data(), record.size());
    if (written <= 0) {
      if (written < 0 && errno == EINTR) continue;
      return;
    }
    record.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace telvaro
