// A child process for multi-process tests: started with arguments and extra
// environment, optionally with captured output and a line channel, waited
// for with a time-out, and killed and reaped when its owner goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvessa::test {

// How a child ended.
struct ExitStatus {
  bool exited = false;  // by exit(): `code` holds its status
  int code = -1;
  int signal = 0;  // the signal that ended it, when not exited

  bool ExitedWith(int expected) const { return exited && code == expected; }
  bool KilledBy(int expected) const { return !exited && signal == expected; }
  // "exit 3" or "signal 9", for assertion messages.
  std::string ToString() const;
};

struct ChildOptions {
  // "KEY=value" entries that are added to, or replace, the parent's environment.
  std::vector<std::string> env;
  bool captureStdout = false;
  bool captureStderr = false;
  // A line channel: a stream socket, fd 3 in the child, named in its
  // environment (see helper_process.h for the child's side).
  bool channel = false;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  // Starts `program` (a path) with argv[1..] = `args`. The child gets
  // SIGKILL when the thread that started it ends. On failure the object is
  // not Started() and a test failure is recorded.
  static ChildProcess Start(const std::string& program, const std::vector<std::string>& args,
                            const ChildOptions& options = {});

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills (SIGKILL) and reaps a child that still runs; closes the pipes.
  ~ChildProcess();

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // Waits up to `timeout` for the child to end, meanwhile collecting captured
  // output; nullopt while it still runs. Once it ended, returns its status
  // at once on every call.
  std::optional<ExitStatus> WaitFor(std::chrono::milliseconds timeout);
  // WaitFor, true when the child ended by exit(`code`) within `timeout`.
  bool ExitsWith(int code, std::chrono::milliseconds timeout) {
    const std::optional<ExitStatus> status = WaitFor(timeout);
    return status.has_value() && status->ExitedWith(code);
  }
  // Sends `signal` to a child that has not been reaped.
  void Kill(int signal);

  // Channel: one line (without its LF) to the child; false when it cannot be
  // written (no channel, or the child closed its end).
  bool Send(std::string_view line);
  // The next line from the child, waiting up to `timeout`; nullopt on time-out,
  // or when the child closed its end without a further line.
  std::optional<std::string> ReceiveLine(std::chrono::milliseconds timeout);
  // Whether the next line within `timeout` is "ready" (the handshake of
  // SignalReady).
  bool WaitReady(std::chrono::milliseconds timeout);

  // Output captured so far; complete once WaitFor has returned a status.
  const std::string& Stdout() const { return stdout_; }
  const std::string& Stderr() const { return stderr_; }

 private:
  // Reads what arrives on the capture pipes and the channel, and reaps the
  // child once it ends, until `done()` holds or `deadline` passes; returns
  // the last value of `done()`.
  template <typename Done>
  bool Pump(std::chrono::steady_clock::time_point deadline, Done done);
  void ReapIfEnded();
  // Kills and reaps a running child, closes every descriptor.
  void Terminate();
  void CloseAll();

  pid_t pid_ = -1;
  int pidFd_ = -1;
  int stdoutFd_ = -1;
  int stderrFd_ = -1;
  int channelFd_ = -1;
  std::string stdout_;
  std::string stderr_;
  std::string channelBuffer_;
  std::optional<ExitStatus> status_;
};

}  // namespace corvessa::test
