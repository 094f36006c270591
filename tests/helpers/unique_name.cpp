// Unique names from the pid, a counter and the running test's name.
#include "tests/helpers/unique_name.h"

#include <unistd.h>

#include <atomic>

#include <gtest/gtest.h>

namespace corvessa::test {
namespace {

constexpr size_t kPartBytes = 32;

void AppendSafe(std::string* into, std::string_view text, size_t limit) {
  // Replaces byte by byte, so the length stays the same: "Suite/0" becomes "Suite-0".
  for (const char c : text.substr(0, limit)) {
    const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    *into += safe ? c : '-';
  }
}

}  // namespace

std::string UniqueName(std::string_view tag) {
  static std::atomic<unsigned> counter{0};
  // The atomic increment gives concurrent callers different numbers, starting at 1.
  std::string name = "cvt-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  // Null while no test is running; the name then goes without suite and test, as in "cvt-4242-1".
  if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
    name += '-';
    AppendSafe(&name, test->test_suite_name(), kPartBytes);
    name += '-';
    AppendSafe(&name, test->name(), kPartBytes);
  }
  if (!tag.empty()) {
    name += '-';
    // The tag's own size as the limit means that it is never cut.
    AppendSafe(&name, tag, tag.size());
  }
  return name;
}

}  // namespace corvessa::test
