// Reading a whole regular file into memory, bounded in size, for the settings
// (INI) reader.
#pragma once

#include <cstddef>
#include <string>

#include "framework/telvaro.h"

namespace telvaro {

// The largest file ReadFileContents is asked to take by the INI reader.
constexpr size_t kMaxIniFileSize = size_t{16} * 1024 * 1024;

// Replaces `contents` with the bytes of the regular file at `path`.
// StatusOsFileNotFound: no such file (ENOENT, ENOTDIR).
// StatusOsFileReadFailed: it cannot be opened or read, is not a regular file
// (a directory, FIFO or device: never blocks on one), or holds more than
// `maxSize` bytes. `contents` is unspecified on failure.
XnStatus ReadFileContents(const char* path, size_t maxSize, std::string* contents);

}  // namespace telvaro
