// One log record as one line of text: the record format of the log file.
//
//   2026-12-18 10:17:32.123 INFO    [Corvessa] main.cpp:42 Starting server
//
// Fields, separated by one space: the UTC wall-clock date and time with
// milliseconds; the severity as a word (VERBOSE, INFO, WARNING, ERROR; any
// other value as its decimal number) padded to 7 characters; the mask in
// brackets; the base name of the source file (everything after its last "/",
// "?" when null) and the line; the formatted text. One trailing LF of the
// text is dropped; every other CR or LF in the record becomes a space, so a
// record is always exactly one line. A record that would exceed
// kLogRecordCapacity bytes (its LF included) is cut and ends with "...".
// A text that vsnprintf cannot format reads "(unformattable text)".
#pragma once

#include <array>
#include <chrono>
#include <cstdarg>
#include <cstddef>

#include "framework/telvaro.h"

namespace telvaro {

constexpr size_t kLogRecordCapacity = 4096;
// One byte more than a record: room for vsnprintf's terminator, so a text
// whose dropped trailing LF reaches past the record still counts as fitting.
using LogRecordBuffer = std::array<char, kLogRecordCapacity + 1>;

// Writes the record into `buffer` and returns its length, the final LF
// included. `mask` and `format` must not be null. Allocates nothing.
size_t FormatLogRecord(LogRecordBuffer& buffer, std::chrono::system_clock::time_point time,
                       XnLogSeverity severity, const char* mask, const char* file, uint32_t line,
                       const char* format, va_list arguments);

}  // namespace telvaro
