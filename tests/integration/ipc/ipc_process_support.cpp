// Mapping inodes, object paths, and dropping to nobody.
#include "tests/integration/ipc/ipc_process_support.h"

#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "platform/ipc/object_name.h"
#include "tests/helpers/process_maps.h"

namespace ipc_test {

uint64_t MappedInode(const void* address) {
  const auto mapping = corvessa::test::MappingContaining(address);
  return mapping.has_value() ? mapping->inode : 0;
}

std::string ObjectPath(const std::string& name, char kindLetter) {
  std::string objectName;
  const auto kind = kindLetter == 'm' ? telvaro::ObjectKind::kMutex : telvaro::ObjectKind::kMemory;
  EXPECT_EQ(telvaro::MakeObjectName(name, kind, &objectName), StatusOk);
  return "/dev/shm" + objectName;
}

bool IsRoot() { return ::geteuid() == 0; }

bool BecomeNobody() {
  constexpr uid_t kNobody = 65534;
  if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
      ::setresuid(kNobody, kNobody, kNobody) != 0) {
    return false;
  }
  // A changed user makes the process undumpable, which the leak checker of
  // sanitised builds needs at exit.
  ::prctl(PR_SET_DUMPABLE, 1);
  return true;
}

}  // namespace ipc_test
