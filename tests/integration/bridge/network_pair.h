// Two network namespaces joined by a veth pair with test addresses, made by
// the test and removed with it; programs run inside either one.
#pragma once

#include <string>
#include <vector>

#include "tests/helpers/child_process.h"

namespace corvessa::test {

class NetworkPair {
 public:
  // Names from `tag` (at most 8 bytes, unique to the test process).
  explicit NetworkPair(const std::string& tag);
  // Deletes both namespaces, and with them the veth pair.
  ~NetworkPair();
  NetworkPair(const NetworkPair&) = delete;
  NetworkPair& operator=(const NetworkPair&) = delete;

  // Creates the namespaces and the link; empty on success, else why not
  // (without root or CAP_SYS_ADMIN the first step fails).
  std::string Create();

  // Side 0 or 1.
  const std::string& Namespace(int side) const { return namespaces_[side]; }
  const std::string& Interface(int side) const { return interfaces_[side]; }
  // Sets side 0's end of the link down or up; true when `ip` succeeded.
  bool SetLinkUp(bool up);

  // Starts `program` with `args` inside the namespace of `side`.
  ChildProcess Start(int side, const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options) const;

 private:
  std::string namespaces_[2];
  std::string interfaces_[2];
  bool created_[2] = {false, false};
};

// Runs `ip` with `args`; its standard error when it fails, else empty.
std::string RunIp(const std::vector<std::string>& args);

}  // namespace corvessa::test
