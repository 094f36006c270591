// A named shared-memory object with a header and a lifetime bound to its
// users: it exists while any process has it open, and the first opener after
// everyone has gone starts from all-zero data. Used by the named mutex and
// named shared memory alike.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/telvaro.h"
#include "platform/ipc/memory_mapping.h"
#include "platform/ipc/object_name.h"
#include "platform/os/unique_fd.h"

namespace telvaro {

// The first 64 bytes of every object, native byte order; the data follows at
// kNamedObjectDataOffset. Bytes 0 and 1 of the file are also the ranges of
// the gate and usage locks (OFD locks do not touch the bytes themselves).
struct NamedObjectHeader {
  uint32_t magic;          // kNamedObjectMagic; stored last by the initialiser
  uint32_t layoutVersion;  // kNamedObjectLayoutVersion
  uint32_t kind;           // ObjectKind letter
  uint32_t dataOffset;     // kNamedObjectDataOffset
  uint64_t dataSize;       // bytes of data after the header
  uint64_t pidNamespace;   // inode of /proc/self/ns/pid of the initialiser
  uint8_t reserved[32];    // zero
};

constexpr uint32_t kNamedObjectMagic = 0x4F4E5654;  // "TVNO" in little-endian bytes
constexpr uint32_t kNamedObjectLayoutVersion = 1;
constexpr size_t kNamedObjectDataOffset = 64;
constexpr off_t kGateLockByte = 0;   // write-held while opening or closing
constexpr off_t kUsageLockByte = 1;  // read-held by every open handle
// Longest wait for the gate, in milliseconds, before StatusOsSharedMemoryBusy.
constexpr uint32_t kGateWaitMs = 2000;

static_assert(sizeof(NamedObjectHeader) == kNamedObjectDataOffset);
static_assert(offsetof(NamedObjectHeader, magic) == 0);
static_assert(offsetof(NamedObjectHeader, layoutVersion) == 4);
static_assert(offsetof(NamedObjectHeader, kind) == 8);
static_assert(offsetof(NamedObjectHeader, dataOffset) == 12);
static_assert(offsetof(NamedObjectHeader, dataSize) == 16);
static_assert(offsetof(NamedObjectHeader, pidNamespace) == 24);

// What an object of one kind holds after its header, and how a new one starts.
struct NamedObjectLayout {
  ObjectKind kind;
  uint32_t dataSize;  // bytes of data, more than 0
  bool writable;      // map the data read-write, else read-only
  // Runs on the zeroed data of a new object before its header is written; a
  // failure ends the open with its status. Null: zero data is the start.
  XnStatus (*initialize)(void* data);
};

// The inode of this process's PID namespace. StatusOsSharedMemoryStatFailed
// when /proc/self/ns/pid cannot be read.
XnStatus CurrentPidNamespace(uint64_t* pidNamespace);

// One open handle of a named object. Open and Close must not race with other
// calls on the same handle; Data and Header may be used from any thread.
class NamedObject {
 public:
  NamedObject() = default;
  NamedObject(const NamedObject&) = delete;
  NamedObject& operator=(const NamedObject&) = delete;
  // Closes the handle (see Close); its status is dropped.
  ~NamedObject();

  // Opens or creates the object of `name` (MakeObjectName with layout.kind).
  // Precondition: this handle is not open. Statuses, each also logged as an
  // error record naming the object:
  //   StatusOsSharedMemoryNameTooLong   name over kMaxNameBytes (not logged)
  //   StatusOsSharedMemoryOpenFailed    shm_open failed otherwise
  //   StatusOsSharedMemoryNotRegular    a symlink, FIFO, directory... under the name
  //   StatusOsSharedMemoryOtherOwner    owned by another user, or access refused
  //   StatusOsSharedMemoryStatFailed    fstat/lstat of the object, or of the namespace
  //   StatusOsSharedMemoryChmodFailed   fchmod to 0600 failed
  //   StatusOsSharedMemoryBusy          the gate was not had within kGateWaitMs
  //   StatusOsSharedMemoryLockFailed    an OFD lock call failed
  //   StatusOsSharedMemoryResizeFailed  ftruncate of a new object failed
  //   StatusOsSharedMemoryMapFailed     mmap or mprotect failed
  //   StatusOsSharedMemoryWrongLayout   in use with another size, kind or header
  //   the status of layout.initialize
  XnStatus Open(std::string_view name, const NamedObjectLayout& layout);

  // Closes the handle; StatusOk when it was not open. The last user removes
  // the name. A fork child is a user of its own: at the fork it gets a
  // descriptor and a usage lock of its own for every open handle, so parent
  // and child may close in either order. Only when that failed (no /proc)
  // does the child merely unmap at its close. The handle is always closed, also
  // when a status says that the name could not be checked or removed:
  // StatusOsSharedMemoryBusy, StatusOsSharedMemoryLockFailed,
  // StatusOsSharedMemoryStatFailed, StatusOsSharedMemoryUnlinkFailed.
  XnStatus Close();

  bool IsOpen() const { return fd_.valid(); }
  // The data: 64-byte aligned, layout.dataSize bytes. Only while open.
  void* Data() const;
  const NamedObjectHeader& Header() const;
  // The object name ("/telvaro...."), for messages.
  const std::string& ObjectName() const { return objectName_; }

 private:
  // The fork handlers that give a child descriptors and locks of its own.
  static void PrepareFork();
  static void EndForkInParent();
  static void EndForkInChild();
  // The closing protocol of the process that owns the descriptor.
  XnStatus Leave();
  void Register();
  void Unregister();

  UniqueFd fd_;
  MemoryMapping mapping_;
  pid_t openerPid_ = 0;
  std::string objectName_;
  // The list of this process's open handles, for the fork child handler.
  NamedObject* previousOpen_ = nullptr;
  NamedObject* nextOpen_ = nullptr;
  UniqueFd forkChildFd_;  // between the fork's preparation and its end
};

}  // namespace telvaro
