// The current test binary re-run as a helper process: helpers registered by
// name, their start from a test, and the helper's side of the line channel.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/helpers/child_process.h"

namespace corvessa::test {

// A helper's body; its result is the helper process's exit status.
using HelperFunction = int (*)();

// Registers `function` as the helper `name` (names are unique per binary);
// used at static initialisation by CORVESSA_TEST_HELPER. Returns true.
bool RegisterHelper(const char* name, HelperFunction function);

// Defines and registers a helper: CORVESSA_TEST_HELPER(HoldLock) { ...; return 0; }
#define CORVESSA_TEST_HELPER(name)                            \
  static int name##Helper();                                  \
  [[maybe_unused]] static const bool name##HelperRegistered = \
      ::corvessa::test::RegisterHelper(#name, &name##Helper); \
  static int name##Helper()

// Starts /proc/self/exe (this very image) as the helper `name`: with CORVESSA_TEST_HELPER=name
// in its environment and --gtest_filter=CorvessaTestHelper.Run, the binary
// runs that helper instead of its tests and exits with its result (125 for
// an unknown name). `env` adds "KEY=value" entries; the channel is always on.
ChildProcess StartHelper(std::string_view name, const std::vector<std::string>& env = {},
                         ChildOptions options = {});

// The helper's side of the channel (false / nullopt outside a helper, or
// when the parent has closed its end).
bool SendToParent(std::string_view line);
std::optional<std::string> ReceiveFromParent(std::chrono::milliseconds timeout);
// The handshake line "ready", awaited by ChildProcess::WaitReady.
bool SignalReady();

// The value of the environment variable `key`; "" when unset.
std::string HelperEnv(const char* key);

}  // namespace corvessa::test
