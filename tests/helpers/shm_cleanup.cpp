// Listing and removal of /dev/shm entries by a token in their names.
#include "tests/helpers/shm_cleanup.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace corvessa::test {
namespace {

constexpr char kShmDirectory[] = "/dev/shm";

}  // namespace

std::vector<std::string> ShmEntriesContaining(const std::string& token) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(kShmDirectory, error)) {
    std::string name = entry.path().filename().string();
    // Matches the token anywhere in the name; an empty token would match every entry.
    if (name.find(token) != std::string::npos) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

void ShmCleanup::RemoveAll() const {
  // Entries() has finished its listing before the first removal, so the directory is not changed
  // while it is being iterated. A failed removal is ignored and the loop goes on; a symlink goes
  // itself, not its target.
  for (const std::string& name : Entries()) {
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(kShmDirectory) / name, error);
  }
}

}  // namespace corvessa::test
