// Helper dispatch: when CORVESSA_TEST_HELPER is set, a test
// CorvessaTestHelper.Run is registered at static initialisation; the filter
// given by StartHelper selects it alone, and it runs the named helper once
// every helper is registered and exits with its result.
#include "tests/helpers/helper_process.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "tests/helpers/line_channel.h"

namespace corvessa::test {
namespace {

constexpr char kHelperVariable[] = "CORVESSA_TEST_HELPER";
constexpr char kChannelVariable[] = "CORVESSA_TEST_CHANNEL_FD";
constexpr int kUnknownHelperStatus = 125;

// The map is built inside the function on the first call, so RegisterHelper can fill it from
// another source file's static initialiser, whichever of them runs first. A namespace-scope map
// might not exist yet at that point.
std::map<std::string, HelperFunction, std::less<>>& Helpers() {
  static std::map<std::string, HelperFunction, std::less<>> helpers;
  return helpers;
}

class HelperRun : public ::testing::Test {
 public:
  // Ends the whole process from inside the test body, so the exit status is the helper's own
  // result and gtest's return code never comes into play. An unknown name goes to stderr and
  // leaves the status at 125.
  void TestBody() override {
    const std::string name = HelperEnv(kHelperVariable);
    const auto found = Helpers().find(name);
    int status = kUnknownHelperStatus;
    if (found == Helpers().end()) {
      std::fprintf(stderr, "no test helper named \"%s\"\n", name.c_str());
    } else {
      status = found->second();
    }
    std::fflush(nullptr);
    std::exit(status);
  }
};

// Only the presence of the variable is checked here. The name is looked up later, in TestBody,
// because helpers in other source files may not have registered yet while this initialiser runs.
[[maybe_unused]] const bool kRunRegistered = [] {
  if (std::getenv(kHelperVariable) == nullptr) return false;
  ::testing::RegisterTest("CorvessaTestHelper", "Run", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> ::testing::Test* { return new HelperRun; });
  return true;
}();

// Gives -1 when the variable is unset or empty, a value that SendLine and ReceiveFromParent both
// turn down before they touch a socket.
int ChannelFd() {
  const std::string value = HelperEnv(kChannelVariable);
  return value.empty() ? -1 : std::atoi(value.c_str());
}

}  // namespace

bool RegisterHelper(const char* name, HelperFunction function) {
  // emplace does not overwrite: a second registration under the same name leaves the first
  // function in place.
  Helpers().emplace(name, function);
  return true;
}

ChildProcess StartHelper(std::string_view name, const std::vector<std::string>& env,
                         ChildOptions options) {
  options.env.insert(options.env.end(), env.begin(), env.end());
  options.env.push_back(std::string(kHelperVariable) + "=" + std::string(name));
  // Set whatever the caller passed, since SignalReady and the other channel calls of the helper
  // depend on it.
  options.channel = true;
  // The running image itself, even when its file has been rebuilt since.
  return ChildProcess::Start("/proc/self/exe", {"--gtest_filter=CorvessaTestHelper.Run"}, options);
}

bool SendToParent(std::string_view line) { return SendLine(ChannelFd(), line); }

// The buffer is shared by all calls and has no lock, so one thread at a time may receive.
std::optional<std::string> ReceiveFromParent(std::chrono::milliseconds timeout) {
  // Bytes after the first line stay here for the next call.
  static std::string buffer;
  const int fd = ChannelFd();
  if (fd < 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The buffer is searched before the clock is read, so a line that came in together with an
    // earlier one is returned even when the time is up.
    const size_t end = buffer.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      return line;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    pollfd entry = {fd, POLLIN, 0};
    // Rounded up, because 0.4 ms cut down to 0 would make poll return at once and the loop spin
    // until the deadline; as 1 ms it sleeps.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    const int ready = ::poll(&entry, 1, static_cast<int>(remaining));
    if (ready < 0 && errno != EINTR) return std::nullopt;
    // A time-out or an interrupting signal goes back to the top, where the deadline alone decides
    // whether to give up.
    if (ready <= 0) continue;
    char chunk[256];
    const ssize_t count = ::recv(fd, chunk, sizeof(chunk), 0);
    if (count < 0 && errno == EINTR) continue;
    // 0 means that the parent closed its end. Bytes of a line still without its LF stay in the
    // buffer and are not returned.
    if (count <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<size_t>(count));
  }
}

bool SignalReady() { return SendToParent("ready"); }

std::string HelperEnv(const char* key) {
  const char* value = std::getenv(key);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace corvessa::test
