// The lifetime protocol of named objects, on OFD locks of the object's own
// descriptor (they conflict between descriptors of one process, convert
// atomically and vanish with the last reference to the open file):
//   open:  shm_open(O_CREAT) -> refuse non-regular or foreign objects ->
//          fchmod 0600 -> take the gate (bounded) -> the name must still
//          refer to this inode, else start again -> usage write lock had:
//          alone, so reset to zero and initialise; else join, checking size
//          and header -> hold usage as a read lock -> release the gate;
//   close: take the gate -> usage write lock had and the name still ours:
//          unlink -> unmap and close (the kernel drops our locks).
// A fork child shares the parent's open files, and with them their locks, so
// at the fork it reopens each object through /proc/self/fd and holds usage on
// that descriptor of its own: from then on it is one more user. Only when
// that fails does it leave the protocol to the parent and just unmap.
// Outside our control: systemd-logind's RemoveIPC=yes (its default) removes a
// login user's /dev/shm objects at that user's last logout, in use or not;
// run the server as a system user, or set RemoveIPC=no.
#include "platform/ipc/named_object.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace telvaro {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kLogMask[] = "Telvaro";
constexpr char kShmDirectory[] = "/dev/shm";
constexpr char kPidNamespacePath[] = "/proc/self/ns/pid";
constexpr mode_t kObjectMode = 0600;

std::string PathOf(const std::string& objectName) { return kShmDirectory + objectName; }

enum class OsCall { kShmOpen, kStat, kChmod, kLock, kTruncate, kMap, kUnlink };

const char* CallName(OsCall call) {
  switch (call) {
    case OsCall::kShmOpen:
      return "shm_open";
    case OsCall::kStat:
      return "stat";
    case OsCall::kChmod:
      return "fchmod";
    case OsCall::kLock:
      return "fcntl(F_OFD_SETLK)";
    case OsCall::kTruncate:
      return "ftruncate";
    case OsCall::kMap:
      return "mmap";
    case OsCall::kUnlink:
      return "shm_unlink";
  }
  return "?";
}

// The one place where errno becomes a status; it also logs the failure with
// the path it concerns.
XnStatus OsFailure(OsCall call, int error, const std::string& path) {
  XnStatus status = StatusOsSharedMemoryOpenFailed;
  switch (call) {
    case OsCall::kShmOpen:
      // glibc reports a directory as EINVAL (our names are always valid).
      if (error == ELOOP || error == EISDIR || error == EINVAL || error == ENXIO) {
        status = StatusOsSharedMemoryNotRegular;
      } else if (error == EACCES || error == EPERM) {
        status = StatusOsSharedMemoryOtherOwner;
      } else if (error == ENAMETOOLONG) {
        status = StatusOsSharedMemoryNameTooLong;
      }
      break;
    case OsCall::kStat:
      status = StatusOsSharedMemoryStatFailed;
      break;
    case OsCall::kChmod:
      status = error == EPERM ? StatusOsSharedMemoryOtherOwner : StatusOsSharedMemoryChmodFailed;
      break;
    case OsCall::kLock:
      status = StatusOsSharedMemoryLockFailed;
      break;
    case OsCall::kTruncate:
      status = StatusOsSharedMemoryResizeFailed;
      break;
    case OsCall::kMap:
      status = StatusOsSharedMemoryMapFailed;
      break;
    case OsCall::kUnlink:
      status = StatusOsSharedMemoryUnlinkFailed;
      break;
  }
  xnLogWrite(kLogMask, kLogSeverityError, __FILE__, __LINE__, "%s of %s failed: %s (%s)",
             CallName(call), path.c_str(), strerrordesc_np(error), xnGetStatusString(status));
  return status;
}

// A refusal that no failed call reports.
XnStatus Refusal(XnStatus status, const std::string& path) {
  xnLogWrite(kLogMask, kLogSeverityError, __FILE__, __LINE__, "Named object %s refused: %s",
             path.c_str(), xnGetStatusString(status));
  return status;
}

// One non-blocking OFD lock request on `byte`; *had tells whether it was
// granted (F_UNLCK always is).
XnStatus SetLock(int fd, off_t byte, short type, bool* had, const std::string& objectName) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) {
    *had = true;
    return StatusOk;
  }
  if (errno == EAGAIN || errno == EACCES) {
    *had = false;
    return StatusOk;
  }
  return OsFailure(OsCall::kLock, errno, PathOf(objectName));
}

// Takes the gate, retrying with a growing pause until `deadline`.
XnStatus LockGate(int fd, Clock::time_point deadline, const std::string& objectName) {
  auto pause = std::chrono::microseconds(20);
  for (;;) {
    bool had = false;
    if (const XnStatus status = SetLock(fd, kGateLockByte, F_WRLCK, &had, objectName);
        status != StatusOk) {
      return status;
    }
    if (had) return StatusOk;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return Refusal(StatusOsSharedMemoryBusy, PathOf(objectName));
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::microseconds(2000));
  }
}

// Whether the name still refers to the inode `opened` (another process may
// have removed it, and made a new one, since we opened it).
XnStatus NameRefersTo(const std::string& objectName, const struct stat& opened, bool* refers) {
  struct stat named;
  if (::lstat(PathOf(objectName).c_str(), &named) != 0) {
    if (errno != ENOENT) return OsFailure(OsCall::kStat, errno, PathOf(objectName));
    *refers = false;
    return StatusOk;
  }
  *refers = named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
  return StatusOk;
}

XnStatus Map(int fd, size_t size, int protection, const std::string& objectName,
             MemoryMapping* mapping) {
  void* address = ::mmap(nullptr, size, protection, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) return OsFailure(OsCall::kMap, errno, PathOf(objectName));
  *mapping = MemoryMapping(address, size);
  return StatusOk;
}

// Resets the object to `size` zero bytes and writes data and header, the
// magic number last. The caller is alone and holds the gate.
XnStatus Initialise(int fd, const NamedObjectLayout& layout, uint64_t pidNamespace, size_t size,
                    const std::string& objectName, MemoryMapping* mapping) {
  if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    return OsFailure(OsCall::kTruncate, errno, PathOf(objectName));
  }
  if (const XnStatus status = Map(fd, size, PROT_READ | PROT_WRITE, objectName, mapping);
      status != StatusOk) {
    return status;
  }
  auto* base = static_cast<unsigned char*>(mapping->Address());
  if (layout.initialize != nullptr) {
    if (const XnStatus status = layout.initialize(base + kNamedObjectDataOffset);
        status != StatusOk) {
      return status;
    }
  }
  auto* header = reinterpret_cast<NamedObjectHeader*>(base);
  header->layoutVersion = kNamedObjectLayoutVersion;
  header->kind = static_cast<uint32_t>(layout.kind);
  header->dataOffset = kNamedObjectDataOffset;
  header->dataSize = layout.dataSize;
  header->pidNamespace = pidNamespace;
  std::atomic_ref<uint32_t>(header->magic).store(kNamedObjectMagic, std::memory_order_release);
  if (!layout.writable && ::mprotect(base, size, PROT_READ) != 0) {
    return OsFailure(OsCall::kMap, errno, PathOf(objectName));
  }
  return StatusOk;
}

// Maps an object that others use, after checking its size and header.
XnStatus Join(int fd, const NamedObjectLayout& layout, size_t size, const std::string& objectName,
              MemoryMapping* mapping) {
  struct stat current;
  if (::fstat(fd, &current) != 0) return OsFailure(OsCall::kStat, errno, PathOf(objectName));
  if (current.st_size != static_cast<off_t>(size)) {
    return Refusal(StatusOsSharedMemoryWrongLayout, PathOf(objectName));
  }
  const int protection = layout.writable ? PROT_READ | PROT_WRITE : PROT_READ;
  if (const XnStatus status = Map(fd, size, protection, objectName, mapping); status != StatusOk) {
    return status;
  }
  auto* header = static_cast<NamedObjectHeader*>(mapping->Address());
  const bool matches = std::atomic_ref<uint32_t>(header->magic).load(std::memory_order_acquire) ==
                           kNamedObjectMagic &&
                       header->layoutVersion == kNamedObjectLayoutVersion &&
                       header->kind == static_cast<uint32_t>(layout.kind) &&
                       header->dataOffset == kNamedObjectDataOffset &&
                       header->dataSize == layout.dataSize;
  if (!matches) {
    mapping->Reset();
    return Refusal(StatusOsSharedMemoryWrongLayout, PathOf(objectName));
  }
  return StatusOk;
}

// Guards the list of open handles; held across fork so that the child
// finds the list whole.
std::mutex openHandlesMutex;
NamedObject* firstOpenHandle = nullptr;

// "/proc/self/fd/<fd>", without allocating while the fork is prepared.
void DescriptorPath(int fd, char (&path)[32]) {
  constexpr char kPrefix[] = "/proc/self/fd/";
  std::memcpy(path, kPrefix, sizeof(kPrefix) - 1);
  char digits[12];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + fd % 10);
    fd /= 10;
  } while (fd > 0);
  size_t at = sizeof(kPrefix) - 1;
  while (count > 0) path[at++] = digits[--count];
  path[at] = '\0';
}

// Opens or creates the object, refusing what is not a regular file of ours,
// and takes its gate; *stillNamed tells whether the name still refers to the
// inode opened (another process may have removed it, and made a new one).
XnStatus OpenUnderTheGate(const std::string& objectName, Clock::time_point deadline, UniqueFd* fd,
                          bool* stillNamed) {
  *fd = UniqueFd(
      ::shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kObjectMode));
  if (!fd->valid()) return OsFailure(OsCall::kShmOpen, errno, PathOf(objectName));
  struct stat opened;
  if (::fstat(fd->get(), &opened) != 0) return OsFailure(OsCall::kStat, errno, PathOf(objectName));
  if (!S_ISREG(opened.st_mode)) return Refusal(StatusOsSharedMemoryNotRegular, PathOf(objectName));
  if (opened.st_uid != ::geteuid()) {
    return Refusal(StatusOsSharedMemoryOtherOwner, PathOf(objectName));
  }
  if ((opened.st_mode & 07777) != kObjectMode && ::fchmod(fd->get(), kObjectMode) != 0) {
    return OsFailure(OsCall::kChmod, errno, PathOf(objectName));
  }
  if (const XnStatus status = LockGate(fd->get(), deadline, objectName); status != StatusOk) {
    return status;
  }
  return NameRefersTo(objectName, opened, stillNamed);
}

// Under the gate: initialises the object when alone, else joins it; then
// holds usage for reading and releases the gate.
XnStatus BecomeUser(int fd, const NamedObjectLayout& layout, uint64_t pidNamespace,
                    const std::string& objectName, MemoryMapping* mapping) {
  bool alone = false;
  if (const XnStatus status = SetLock(fd, kUsageLockByte, F_WRLCK, &alone, objectName);
      status != StatusOk) {
    return status;
  }
  const size_t size = kNamedObjectDataOffset + size_t{layout.dataSize};
  const XnStatus status = alone ? Initialise(fd, layout, pidNamespace, size, objectName, mapping)
                                : Join(fd, layout, size, objectName, mapping);
  if (status != StatusOk) {
    // A new object that failed to initialise is nobody's: remove its name.
    if (alone) ::shm_unlink(objectName.c_str());
    return status;
  }
  // Under the gate nobody else holds a write lock on usage, so the read
  // lock (for the initialiser, a downgrade of its own) is always granted.
  bool had = false;
  if (const XnStatus lockStatus = SetLock(fd, kUsageLockByte, F_RDLCK, &had, objectName);
      lockStatus != StatusOk) {
    if (alone) ::shm_unlink(objectName.c_str());
    return lockStatus;
  }
  return SetLock(fd, kGateLockByte, F_UNLCK, &had, objectName);
}

}  // namespace

void NamedObject::Register() {
  [[maybe_unused]] static const int registered =
      pthread_atfork(&NamedObject::PrepareFork, &NamedObject::EndForkInParent,
                     &NamedObject::EndForkInChild);
  const std::lock_guard<std::mutex> lock(openHandlesMutex);
  nextOpen_ = firstOpenHandle;
  if (nextOpen_ != nullptr) nextOpen_->previousOpen_ = this;
  firstOpenHandle = this;
}

void NamedObject::Unregister() {
  const std::lock_guard<std::mutex> lock(openHandlesMutex);
  if (previousOpen_ != nullptr) {
    previousOpen_->nextOpen_ = nextOpen_;
  } else {
    firstOpenHandle = nextOpen_;
  }
  if (nextOpen_ != nullptr) nextOpen_->previousOpen_ = previousOpen_;
  previousOpen_ = nullptr;
  nextOpen_ = nullptr;
}

// The child's descriptors are made and locked in the parent, before the
// fork: once fork returns, the parent may close at once, and a lock taken
// later by the child would come too late to stop it finding itself alone.
// Usage is only write-held under the gate by a lone user, and we hold it
// for reading, so the read lock of the new descriptor is granted at once.
void NamedObject::PrepareFork() {
  openHandlesMutex.lock();
  for (NamedObject* handle = firstOpenHandle; handle != nullptr; handle = handle->nextOpen_) {
    char path[32];
    DescriptorPath(handle->fd_.get(), path);
    UniqueFd own(::open(path, O_RDWR | O_CLOEXEC));
    struct flock usage = {};
    usage.l_type = F_RDLCK;
    usage.l_whence = SEEK_SET;
    usage.l_start = kUsageLockByte;
    usage.l_len = 1;
    if (own.valid() && ::fcntl(own.get(), F_OFD_SETLK, &usage) == 0) {
      handle->forkChildFd_ = std::move(own);
    }
  }
}

// The parent's copies go; the child's keep the locks.
void NamedObject::EndForkInParent() {
  for (NamedObject* handle = firstOpenHandle; handle != nullptr; handle = handle->nextOpen_) {
    handle->forkChildFd_.Reset();
  }
  openHandlesMutex.unlock();
}

// Only async-signal-safe calls: the child of a threaded process is limited
// to them.
void NamedObject::EndForkInChild() {
  for (NamedObject* handle = firstOpenHandle; handle != nullptr; handle = handle->nextOpen_) {
    if (handle->forkChildFd_.valid() &&
        ::dup3(handle->forkChildFd_.get(), handle->fd_.get(), O_CLOEXEC) >= 0) {
      handle->openerPid_ = ::getpid();
    }
    handle->forkChildFd_.Reset();
  }
  openHandlesMutex.unlock();
}

XnStatus CurrentPidNamespace(uint64_t* pidNamespace) {
  struct stat info;
  if (::stat(kPidNamespacePath, &info) != 0) {
    return OsFailure(OsCall::kStat, errno, kPidNamespacePath);
  }
  *pidNamespace = info.st_ino;
  return StatusOk;
}

NamedObject::~NamedObject() { Close(); }

void* NamedObject::Data() const {
  return static_cast<unsigned char*>(mapping_.Address()) + kNamedObjectDataOffset;
}

const NamedObjectHeader& NamedObject::Header() const {
  return *static_cast<const NamedObjectHeader*>(mapping_.Address());
}

XnStatus NamedObject::Open(std::string_view name, const NamedObjectLayout& layout) {
  std::string objectName;
  if (const XnStatus status = MakeObjectName(name, layout.kind, &objectName); status != StatusOk) {
    return status;
  }
  uint64_t pidNamespace = 0;
  if (const XnStatus status = CurrentPidNamespace(&pidNamespace); status != StatusOk) {
    return status;
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kGateWaitMs);
  for (;;) {
    UniqueFd fd;
    bool stillNamed = false;
    if (const XnStatus status = OpenUnderTheGate(objectName, deadline, &fd, &stillNamed);
        status != StatusOk) {
      return status;
    }
    if (!stillNamed) {
      // Closing drops the gate of the removed inode; open the name afresh.
      if (Clock::now() >= deadline) return Refusal(StatusOsSharedMemoryBusy, PathOf(objectName));
      continue;
    }
    MemoryMapping mapping;
    if (const XnStatus status = BecomeUser(fd.get(), layout, pidNamespace, objectName, &mapping);
        status != StatusOk) {
      return status;
    }
    fd_ = std::move(fd);
    mapping_ = std::move(mapping);
    openerPid_ = ::getpid();
    objectName_ = std::move(objectName);
    Register();
    return StatusOk;
  }
}

XnStatus NamedObject::Close() {
  if (!fd_.valid()) return StatusOk;
  Unregister();
  const XnStatus status = ::getpid() == openerPid_ ? Leave() : StatusOk;
  mapping_.Reset();
  fd_.Reset();
  objectName_.clear();
  return status;
}

XnStatus NamedObject::Leave() {
  XnStatus status =
      LockGate(fd_.get(), Clock::now() + std::chrono::milliseconds(kGateWaitMs), objectName_);
  bool alone = false;
  if (status == StatusOk) status = SetLock(fd_.get(), kUsageLockByte, F_WRLCK, &alone, objectName_);
  if (status == StatusOk && alone) {
    struct stat opened;
    bool stillNamed = false;
    if (::fstat(fd_.get(), &opened) != 0) {
      status = OsFailure(OsCall::kStat, errno, PathOf(objectName_));
    } else {
      status = NameRefersTo(objectName_, opened, &stillNamed);
    }
    if (status == StatusOk && stillNamed && ::shm_unlink(objectName_.c_str()) != 0) {
      status = OsFailure(OsCall::kUnlink, errno, PathOf(objectName_));
    }
  }
  // Closing alone would not drop the locks while a fork child's inherited
  // mapping still refers to this open file.
  struct flock both = {};
  both.l_type = F_UNLCK;
  both.l_whence = SEEK_SET;
  both.l_start = kGateLockByte;
  both.l_len = 2;
  if (::fcntl(fd_.get(), F_OFD_SETLK, &both) != 0 && status == StatusOk) {
    status = OsFailure(OsCall::kLock, errno, PathOf(objectName_));
  }
  return status;
}

}  // namespace telvaro
