// The lock and the handle numbering shared by every handle table.
#include "platform/core/handle_table.h"

#include <atomic>

namespace telvaro {

std::recursive_mutex& CoreMutex() {
  static std::recursive_mutex* const mutex = new std::recursive_mutex();
  return *mutex;
}

uint64_t NewHandleId() {
  // Starts well above small integers, so a number passed by mistake is never a live handle.
  static std::atomic<uint64_t> next{0x10000};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace telvaro
