// xnOSStrFormat: printf-style formatting into a caller's buffer, never cut.
#include <cstdarg>
#include <cstdio>

#include "framework/telvaro.h"

// `written` (optional) gets the length without the terminator on success and
// 0 on failure. StatusBufferTooSmall when the result and its terminator
// exceed `capacity` (also for capacity 0); StatusBadArgument when the format
// cannot be applied (vsnprintf fails). On failure the target is left an empty
// string when capacity > 0.
extern "C" XnStatus xnOSStrFormat(char* target, uint32_t capacity, uint32_t* written,
                                  const char* format, ...) {
  if (written != nullptr) *written = 0;
  if (target == nullptr || format == nullptr) return StatusNullArgument;
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(target, capacity, format, arguments);
  va_end(arguments);
  XnStatus status = StatusOk;
  if (length < 0) {
    status = StatusBadArgument;
  } else if (static_cast<uint32_t>(length) >= capacity) {
    status = StatusBufferTooSmall;
  }
  if (status != StatusOk) {
    if (capacity > 0) target[0] = '\0';
    return status;
  }
  if (written != nullptr) *written = static_cast<uint32_t>(length);
  return StatusOk;
}
