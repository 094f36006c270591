// Scoped clean-up of shared-memory objects: whatever a test left in /dev/shm
// under its unique name goes when the test's ShmCleanup goes.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace corvessa::test {

// The names of the /dev/shm entries (files, FIFOs, symlinks, directories)
// whose name contains `token`, sorted.
std::vector<std::string> ShmEntriesContaining(const std::string& token);

class ShmCleanup {
 public:
  // `token`: a UniqueName() placed at the start of every framework name of
  // the test, so that it shows in each object name, short or long form.
  explicit ShmCleanup(std::string token) : token_(std::move(token)) {}
  ShmCleanup(const ShmCleanup&) = delete;
  ShmCleanup& operator=(const ShmCleanup&) = delete;
  ~ShmCleanup() { RemoveAll(); }

  const std::string& Token() const { return token_; }
  std::vector<std::string> Entries() const { return ShmEntriesContaining(token_); }
  // Removes every entry containing the token.
  void RemoveAll() const;

 private:
  std::string token_;
};

}  // namespace corvessa::test
