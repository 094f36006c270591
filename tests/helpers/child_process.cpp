// fork + execve with pipes moved to fixed descriptors, a pidfd to wait for
// the child's end with poll, and non-blocking reads of its output.
#include "tests/helpers/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <gtest/gtest.h>

#include "tests/helpers/line_channel.h"

// Launches a helper program with its output and an optional line channel wired to this process,
// then collects what it writes and how it ended. WaitFor and ReceiveLine both wait in Pump, a poll
// loop that drains every open descriptor whatever the caller waits for, so the child is not stuck
// on a full pipe meanwhile. pid_ and status_ guard all signalling: once status_ is set, the child
// is reaped and its pid must not be used.
extern char** environ;

namespace corvessa::test {
namespace {

using Clock = std::chrono::steady_clock;

// Descriptors of the child's ends are moved to this number or above before
// fork, so the dup2 calls to 0..3 in the child never overwrite one another.
constexpr int kFirstHighFd = 10;
constexpr int kChannelFdInChild = 3;
constexpr int kExecFailedStatus = 127;

// Resetting the caller's variable makes a second close do nothing and takes the descriptor out of
// Pump's poll set.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Moves `fd` to a close-on-exec descriptor >= kFirstHighFd.
int MoveHigh(int fd) {
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstHighFd);
  ::close(fd);
  return high;
}

struct Pipe {
  int read = -1;
  int write = -1;
};

bool MakePipe(Pipe* pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe->read = fds[0];
  pipe->write = MoveHigh(fds[1]);
  ::fcntl(pipe->read, F_SETFL, O_NONBLOCK);
  return pipe->write >= 0;
}

// An extra entry replaces the inherited one with the same key: with A=1 inherited and A=2 added,
// only A=2 reaches the child.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view key = text.substr(0, text.find('='));
    bool replaced = false;
    for (const std::string& added : extra) {
      if (std::string_view(added).substr(0, added.find('=')) == key) replaced = true;
    }
    if (!replaced) merged.emplace_back(text);
  }
  merged.insert(merged.end(), extra.begin(), extra.end());
  return merged;
}

// The pointers lead into the strings themselves, so texts must neither change nor go away before
// execve; the closing null is the end mark execve needs.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Appends what `fd` has now; closes it at end of file or on error.
void ReadAvailable(int& fd, std::string* into) {
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof(buffer));
    if (count > 0) {
      into->append(buffer, static_cast<size_t>(count));
      continue;
    }
    // EAGAIN means drained for now, so the descriptor stays open. This needs a non-blocking fd;
    // otherwise the loop would hang once the data ran out.
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) return;
    CloseFd(fd);
    return;
  }
}

}  // namespace

std::string ExitStatus::ToString() const {
  return exited ? "exit " + std::to_string(code) : "signal " + std::to_string(signal);
}

ChildProcess ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                                 const ChildOptions& options) {
  ChildProcess child;
  std::vector<std::string> argvTexts = {program};
  argvTexts.insert(argvTexts.end(), args.begin(), args.end());
  std::vector<std::string> envTexts = MergedEnvironment(options.env);

  Pipe out;
  Pipe err;
  int channel[2] = {-1, -1};
  if ((options.captureStdout && !MakePipe(&out)) || (options.captureStderr && !MakePipe(&err))) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return child;
  }
  if (options.channel) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
      ADD_FAILURE() << "socketpair: " << std::strerror(errno);
      return child;
    }
    channel[1] = MoveHigh(channel[1]);
    ::fcntl(channel[0], F_SETFL, O_NONBLOCK);
    // Must come before Pointers, as growing the vector may move the strings.
    envTexts.push_back("CORVESSA_TEST_CHANNEL_FD=" + std::to_string(kChannelFdInChild));
  }
  const int devNull = MoveHigh(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  std::vector<char*> argv = Pointers(argvTexts);
  std::vector<char*> envp = Pointers(envTexts);
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; a changed parent
    // pid reveals that.
    if (::getppid() != parent) ::_exit(kExecFailedStatus);
    // dup2 leaves close-on-exec off on the copy, so descriptors 0 to 3 survive execve while the
    // high originals close.
    if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
    if (out.write >= 0) ::dup2(out.write, STDOUT_FILENO);
    if (err.write >= 0) ::dup2(err.write, STDERR_FILENO);
    if (channel[1] >= 0) ::dup2(channel[1], kChannelFdInChild);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(kExecFailedStatus);
  }
  // The closes below may overwrite errno.
  const int forkError = errno;
  int devNullCopy = devNull;
  CloseFd(devNullCopy);
  // While this process held a write end, the read end would never report end of file.
  CloseFd(out.write);
  CloseFd(err.write);
  CloseFd(channel[1]);
  child.stdoutFd_ = out.read;
  child.stderrFd_ = err.read;
  child.channelFd_ = channel[0];
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(forkError);
    child.CloseAll();
    return child;
  }
  child.pid_ = pid;
  // The pidfd becomes readable when the child ends, so one poll covers both exit and output.
  child.pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (child.pidFd_ < 0) ADD_FAILURE() << "pidfd_open: " << std::strerror(errno);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Terminate();
    pid_ = std::exchange(other.pid_, -1);
    pidFd_ = std::exchange(other.pidFd_, -1);
    stdoutFd_ = std::exchange(other.stdoutFd_, -1);
    stderrFd_ = std::exchange(other.stderrFd_, -1);
    channelFd_ = std::exchange(other.channelFd_, -1);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    channelBuffer_ = std::move(other.channelBuffer_);
    // Moving from an optional leaves it holding a value, so other is emptied explicitly.
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() { Terminate(); }

void ChildProcess::Terminate() {
  if (pid_ > 0 && !status_.has_value()) {
    ::kill(pid_, SIGKILL);
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    status_ = ExitStatus{};
  }
  CloseAll();
  pid_ = -1;
}

void ChildProcess::CloseAll() {
  CloseFd(pidFd_);
  CloseFd(stdoutFd_);
  CloseFd(stderrFd_);
  CloseFd(channelFd_);
}

void ChildProcess::ReapIfEnded() {
  if (pid_ <= 0 || status_.has_value()) return;
  int raw = 0;
  if (::waitpid(pid_, &raw, WNOHANG) != pid_) return;
  ExitStatus status;
  status.exited = WIFEXITED(raw);
  // A child ended by SIGKILL gives exited false, code -1 and signal 9.
  status.code = status.exited ? WEXITSTATUS(raw) : -1;
  status.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
  status_ = status;
  // A pidfd stays readable after the end, so leaving it open would make every later poll return at
  // once.
  CloseFd(pidFd_);
}

template <typename Done>
bool ChildProcess::Pump(Clock::time_point deadline, Done done) {
  for (;;) {
    if (done()) return true;
    pollfd fds[4];
    int* owners[4];
    nfds_t count = 0;
    // Addresses of the members, since ReadAvailable and ReapIfEnded set them to -1 on closing and
    // the next round must see it.
    for (int* fd : {&pidFd_, &stdoutFd_, &stderrFd_, &channelFd_}) {
      if (*fd < 0) continue;
      fds[count] = pollfd{*fd, POLLIN, 0};
      owners[count++] = fd;
    }
    const auto now = Clock::now();
    if (count == 0 || now >= deadline) return done();
    // Rounded up: 0.4 ms left becomes 1, where rounding down would give 0 and spin until the
    // deadline.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    // After EINTR the revents are still 0 as initialised, so the loop below does nothing and the
    // wait goes on.
    if (::poll(fds, count, static_cast<int>(remaining)) < 0 && errno != EINTR) return done();
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      int& fd = *owners[i];
      if (&fd == &pidFd_) {
        ReapIfEnded();
      } else {
        ReadAvailable(fd, &fd == &stdoutFd_   ? &stdout_
                          : &fd == &stderrFd_ ? &stderr_
                                              : &channelBuffer_);
      }
    }
  }
}

std::optional<ExitStatus> ChildProcess::WaitFor(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  Pump(Clock::now() + timeout, [this] { return status_.has_value(); });
  if (!status_.has_value()) return std::nullopt;
  // What the child wrote before it ended is in the pipes now.
  if (stdoutFd_ >= 0) ReadAvailable(stdoutFd_, &stdout_);
  // These reads take what is there and do not wait for end of file, which a grandchild holding the
  // pipe could delay.
  if (stderrFd_ >= 0) ReadAvailable(stderrFd_, &stderr_);
  return status_;
}

void ChildProcess::Kill(int signal) {
  // Once reaped, the pid may belong to another process, so no signal is sent.
  if (pid_ > 0 && !status_.has_value()) ::kill(pid_, signal);
}

bool ChildProcess::Send(std::string_view line) { return SendLine(channelFd_, line); }

std::optional<std::string> ChildProcess::ReceiveLine(std::chrono::milliseconds timeout) {
  const auto hasLine = [this] {
    // A closed channel can bring no more lines, so it ends the wait early.
    return channelBuffer_.find('\n') != std::string::npos || channelFd_ < 0;
  };
  Pump(Clock::now() + timeout, hasLine);
  const size_t end = channelBuffer_.find('\n');
  if (end == std::string::npos) return std::nullopt;
  std::string line = channelBuffer_.substr(0, end);
  // The rest stays for the next call: of two lines received together, the second is returned
  // without polling.
  channelBuffer_.erase(0, end + 1);
  return line;
}

bool ChildProcess::WaitReady(std::chrono::milliseconds timeout) {
  const std::optional<std::string> line = ReceiveLine(timeout);
  return line.has_value() && *line == "ready";
}

}  // namespace corvessa::test
