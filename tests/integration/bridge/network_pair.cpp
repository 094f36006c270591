// NetworkPair: `ip netns` and `ip link` as child processes.
#include "tests/integration/bridge/network_pair.h"

#include <chrono>

namespace corvessa::test {
namespace {

// Builds a two-namespace test network by running ip once per step, each outcome coming back as a
// string that is empty on success. Create stops at the first failure and returns its text, while
// created_ records which namespaces were added so that the destructor deletes just those.
// SetLinkUp and Start refer to the namespaces by name, so they need a successful Create first.
constexpr char kIp[] = "/usr/sbin/ip";
// TEST-NET-2 addresses, only ever inside the test's namespaces.
constexpr const char* kAddresses[2] = {"198.51.100.1/24", "198.51.100.2/24"};

}  // namespace

std::string RunIp(const std::vector<std::string>& args) {
  ChildOptions options;
  options.captureStderr = true;
  ChildProcess ip = ChildProcess::Start(kIp, args, options);
  if (!ip.Started()) return "ip could not be started";
  const std::optional<ExitStatus> status = ip.WaitFor(std::chrono::seconds(20));
  if (!status) return "ip did not end within 20 s";
  if (status->ExitedWith(0)) return {};
  return "ip ended with " + status->ToString() + ": " + ip.Stderr();
}

NetworkPair::NetworkPair(const std::string& tag) {
  for (int side = 0; side < 2; ++side) {
    const std::string letter(1, static_cast<char>('a' + side));
    namespaces_[side] = "cvb-" + tag + "-" + letter;
    // An 8-byte tag such as "12345678" gives "cvb12345678a", 12 bytes, so it fits.
    interfaces_[side] = "cvb" + tag + letter;  // interface names hold 15 bytes
  }
}

NetworkPair::~NetworkPair() {
  for (int side = 0; side < 2; ++side) {
    if (created_[side]) RunIp({"netns", "delete", namespaces_[side]});
  }
}

std::string NetworkPair::Create() {
  for (int side = 0; side < 2; ++side) {
    if (std::string failure = RunIp({"netns", "add", namespaces_[side]}); !failure.empty()) {
      return failure;
    }
    // Set per side, so if adding the second namespace fails, the destructor still removes the
    // first.
    created_[side] = true;
  }
  // One command places each end directly in its own namespace, so neither passes through the
  // caller's.
  std::string failure = RunIp({"-n", namespaces_[0], "link", "add", interfaces_[0], "type",
                               "veth", "peer", "name", interfaces_[1], "netns", namespaces_[1]});
  // A failed link add skips this loop, and a failure on side 0 leaves side 1 unconfigured.
  for (int side = 0; side < 2 && failure.empty(); ++side) {
    const std::string& ns = namespaces_[side];
    failure = RunIp({"-n", ns, "address", "add", kAddresses[side], "dev", interfaces_[side]});
    if (failure.empty()) failure = RunIp({"-n", ns, "link", "set", "lo", "up"});
    if (failure.empty()) failure = RunIp({"-n", ns, "link", "set", interfaces_[side], "up"});
  }
  return failure;
}

bool NetworkPair::SetLinkUp(bool up) {
  // Taking one veth end down also drops the carrier on its peer, so side 1 notices too.
  return RunIp({"-n", namespaces_[0], "link", "set", interfaces_[0], up ? "up" : "down"}).empty();
}

ChildProcess NetworkPair::Start(int side, const std::string& program,
                                const std::vector<std::string>& args,
                                const ChildOptions& options) const {
  // ip netns exec replaces itself with the program: the child is the program.
  std::vector<std::string> command = {"netns", "exec", namespaces_[side], program};
  // The arguments follow the program name, so ip hands them on instead of parsing them as its own.
  command.insert(command.end(), args.begin(), args.end());
  return ChildProcess::Start(kIp, command, options);
}

}  // namespace corvessa::test
