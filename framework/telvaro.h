// The contract with the Telvaro sensor framework: statuses, handle types and
// every xn* operation the system calls. Declarations only; two libraries
// implement it (the POSIX platform and the recording test double).
// Each call states what it returns and when. Unless a call says otherwise:
// StatusNullArgument for a required pointer that is null, StatusInvalidHandle
// for a handle that is null, was never made or was already freed or closed,
// and StatusContextShutDown for a node whose context has shut down. Output
// arguments are written on success only.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// ---------------------------------------------------------------- statuses
// Unsigned 32-bit, 0 is success. Each group has its own range so a number
// tells at a glance which part of the framework produced it.
using XnStatus = uint32_t;
using XnBool = uint32_t;  // 32-bit boolean: 0 false, anything else true

constexpr XnStatus StatusOk = 0;

// General (0x10000 range).
constexpr XnStatus StatusInvalidHandle = 0x10001;  // null, stale or wrong-kind handle
constexpr XnStatus StatusNullArgument = 0x10002;   // a required pointer argument is null
constexpr XnStatus StatusBadArgument = 0x10003;    // an argument is out of its range
constexpr XnStatus StatusOutOfMemory = 0x10004;
constexpr XnStatus StatusBufferTooSmall = 0x10005;    // a result does not fit its buffer
constexpr XnStatus StatusWrongNodeType = 0x10006;     // the node cannot do what was asked
constexpr XnStatus StatusUnknownProperty = 0x10007;   // the node has no such property
constexpr XnStatus StatusBadPropertyValue = 0x10008;  // the node refuses the value
constexpr XnStatus StatusNoNewData = 0x10009;         // the node has produced no frame yet
constexpr XnStatus StatusDeviceFailure = 0x1000A;     // the sensor did not deliver a frame
constexpr XnStatus StatusNotGenerating = 0x1000B;     // waited on a node that is not generating
constexpr XnStatus StatusContextShutDown = 0x1000C;   // the node's context is gone
constexpr XnStatus StatusEndOfStream = 0x1000D;       // a finite source (script, recording) ended
constexpr XnStatus StatusNoNodePresent = 0x1001D;     // 65565: no node of the requested kind

// Files and settings (0x20000 range).
constexpr XnStatus StatusOsFileNotFound = 0x20001;
constexpr XnStatus StatusOsFileReadFailed = 0x20002;
constexpr XnStatus StatusOsIniKeyNotFound = 0x20003;
constexpr XnStatus StatusOsIniBadInteger = 0x20004;  // not decimal digits, or over 32 bits
constexpr XnStatus StatusOsFileStatFailed = 0x20005;

// Named mutex (0x21000 range).
constexpr XnStatus StatusOsMutexCreateFailed = 0x21001;
constexpr XnStatus StatusOsMutexLockTimeout = 0x21002;  // not had within the time-out
constexpr XnStatus StatusOsMutexLockFailed = 0x21003;
constexpr XnStatus StatusOsMutexNotOwner = 0x21004;  // unlock by a thread that holds none
constexpr XnStatus StatusOsMutexUnlockFailed = 0x21005;
constexpr XnStatus StatusOsMutexOtherNamespace = 0x21006;  // opener in another PID namespace
constexpr XnStatus StatusOsMutexWaitTimeout = 0x21007;     // no release within the time-out
constexpr XnStatus StatusOsMutexWaitFailed = 0x21008;      // futex wait failed

// Named shared memory, shared by the mutex's objects (0x22000 range).
constexpr XnStatus StatusOsSharedMemoryOpenFailed = 0x22001;
constexpr XnStatus StatusOsSharedMemoryOtherOwner = 0x22002;   // owned by another user
constexpr XnStatus StatusOsSharedMemoryNotRegular = 0x22003;   // symlink, FIFO, directory...
constexpr XnStatus StatusOsSharedMemoryWrongLayout = 0x22004;  // other size or header
constexpr XnStatus StatusOsSharedMemoryMapFailed = 0x22005;
constexpr XnStatus StatusOsSharedMemoryBusy = 0x22006;  // gate not had in time
constexpr XnStatus StatusOsSharedMemoryResizeFailed = 0x22007;
constexpr XnStatus StatusOsSharedMemoryLockFailed = 0x22008;   // OFD lock call failed
constexpr XnStatus StatusOsSharedMemoryNameTooLong = 0x22009;  // over 259 bytes
constexpr XnStatus StatusOsSharedMemoryStatFailed = 0x2200A;    // fstat/lstat, or PID namespace
constexpr XnStatus StatusOsSharedMemoryChmodFailed = 0x2200B;   // fchmod to 0600 failed
constexpr XnStatus StatusOsSharedMemoryUnlinkFailed = 0x2200C;  // shm_unlink at the last close

// Log (0x23000 range).
constexpr XnStatus StatusLogNotInitialized = 0x23001;
constexpr XnStatus StatusLogFileOpenFailed = 0x23002;
constexpr XnStatus StatusLogDirectoryFailed = 0x23003;

// Modules (0x24000 range).
constexpr XnStatus StatusModuleLoadFailed = 0x24001;
constexpr XnStatus StatusModuleBadVersion = 0x24002;

// Client library (0x25000 range).
constexpr XnStatus StatusClientDamagedBlock = 0x25001;   // pointCount above the capacity of 10
constexpr XnStatus StatusClientNoPublication = 0x25002;  // the timestamp never moved in a wait
constexpr XnStatus StatusClientWaitTimeout = 0x25003;    // frames came, none newer than asked
constexpr XnStatus StatusClientNotNewer = 0x25004;  // a publication not newer than the block

// Text of a status; an unknown status gives a text holding its number.
// Never null; the text lives until the process ends.
const char* xnGetStatusString(XnStatus status);

// ---------------------------------------------------------------- handles
struct XnContext;            // a framework context
struct XnNode;               // a production node (device, depth generator, scene analyzer)
struct XnNodeQuery;          // restrictions for creating a node
struct XnEnumerationErrors;  // what each failed candidate of a creation said
struct XnCallbackRecord;     // one shutdown registration
struct XnMutex;              // a named mutex
struct XnSharedMemory;       // a named shared-memory object

using XnContextHandle = XnContext*;
using XnNodeHandle = XnNode*;
using XnCallbackHandle = XnCallbackRecord*;
using XnMutexHandle = XnMutex*;
using XnSharedMemoryHandle = XnSharedMemory*;

using XnProductionNodeType = uint32_t;
constexpr XnProductionNodeType kNodeTypeDevice = 1;
constexpr XnProductionNodeType kNodeTypeDepth = 2;
constexpr XnProductionNodeType kNodeTypeScene = 3;

using XnContextShutdownHandler = void (*)(XnContextHandle context, void* cookie);

// ---------------------------------------------------------------- context
// Creates a context; the caller holds one reference.
XnStatus xnInit(XnContextHandle* context);
// One more reference; StatusContextShutDown once the context has shut down.
XnStatus xnContextAddRef(XnContextHandle context);
// Drops one reference; the last one shuts the context down (shutdown
// callbacks run once each) and frees it once no node refers to it.
void xnContextRelease(XnContextHandle context);
// `handler` runs once, with `cookie`, when the context shuts down, unless the
// registration is undone first. StatusContextShutDown when it already has.
XnStatus xnContextRegisterForShutdown(XnContextHandle context, XnContextShutdownHandler handler,
                                      void* cookie, XnCallbackHandle* registration);
void xnContextUnregisterFromShutdown(XnContextHandle context, XnCallbackHandle registration);

// ---------------------------------------------------------------- nodes
// Each creating call gives the caller one reference to the new node.
// StatusNoNodePresent when no candidate accepts the query (`errors`, when not
// null, then says what each candidate said, e.g. a connection string that no
// sensor accepts or a module that is not found); StatusContextShutDown.
XnStatus xnCreateAnyProductionTree(XnContextHandle context, XnProductionNodeType type,
                                   XnNodeQuery* query, XnNodeHandle* node,
                                   XnEnumerationErrors* errors);
XnStatus xnCreateDepthGenerator(XnContextHandle context, XnNodeHandle* node, XnNodeQuery* query,
                                XnEnumerationErrors* errors);
XnStatus xnCreateSceneAnalyzer(XnContextHandle context, XnNodeHandle* node, XnNodeQuery* query,
                               XnEnumerationErrors* errors);
XnStatus xnProductionNodeAddRef(XnNodeHandle node);
// Drops one reference; the last one frees the node. A bad handle is ignored.
void xnProductionNodeRelease(XnNodeHandle node);
// The node's context with one reference for the caller; null for a bad handle.
XnContextHandle xnGetRefContextFromNodeHandle(XnNodeHandle node);

// ---------------------------------------------------------------- queries and errors
// A query restricts a creation to one connection string and one vendor; the
// texts are copied. Freeing null or an unknown query is ignored.
XnStatus xnNodeQueryAllocate(XnNodeQuery** query);
XnStatus xnNodeQuerySetCreationInfo(XnNodeQuery* query, const char* creationInfo);
XnStatus xnNodeQuerySetVendor(XnNodeQuery* query, const char* vendor);
void xnNodeQueryFree(XnNodeQuery* query);

XnStatus xnEnumerationErrorsAllocate(XnEnumerationErrors** errors);
// Writes the errors' text, always terminated within `size` bytes (cut when
// longer). StatusBufferTooSmall when it had to cut.
XnStatus xnEnumerationErrorsToString(XnEnumerationErrors* errors, char* buffer, uint32_t size);
void xnEnumerationErrorsFree(XnEnumerationErrors* errors);

// ---------------------------------------------------------------- generation
// Starts every node of the context but its devices; the first failure of a
// node's start (a scene analyzer's module may refuse), the others started.
XnStatus xnStartGeneratingAll(XnContextHandle context);
// Starting a running node or stopping a stopped one is StatusOk; a scene
// analyzer's start gives its module's status and also starts its depth
// generator. StatusWrongNodeType for a device.
XnStatus xnStartGenerating(XnNodeHandle node);
XnStatus xnStopGenerating(XnNodeHandle node);
// Blocks until `node` has a frame newer than the one it last delivered, then
// updates every generating node of the context with it. `node` is a depth
// generator, or a scene analyzer (its depth generator is waited for).
// StatusBadArgument for a node of another context; StatusWrongNodeType for a
// device; StatusNotGenerating when the node or its depth generator is not
// generating, also when it was stopped during the wait; StatusContextShutDown
// when the context shut down before or during the wait; StatusDeviceFailure
// when the sensor did not deliver the frame; StatusEndOfStream after the last
// frame of a finite source; the first failure of a scene analyzer's update
// (the frame is delivered all the same).
XnStatus xnWaitOneUpdateAll(XnContextHandle context, XnNodeHandle node);
// Frame time of the node's current frame, microseconds; 0 for a bad handle.
uint64_t xnGetTimestamp(XnNodeHandle node);

// ---------------------------------------------------------------- data
struct XnOutputMetaData {
  uint64_t timestamp;  // microseconds, the depth generator's clock
  uint32_t frameId;
  uint32_t dataSize;  // bytes of the frame's data
};

struct XnMapMetaData {
  XnOutputMetaData output;
  uint32_t xRes;
  uint32_t yRes;
};

struct XnSceneMetaData {
  XnMapMetaData map;
  const uint16_t* labels;  // xRes * yRes labels, row-major; owned by the node
};

// Fills `record` with the scene analyzer's current frame; labels stay
// readable until the next wait on the context. StatusWrongNodeType unless
// `node` is a scene analyzer; StatusNoNewData before its first frame.
XnStatus xnGetSceneMetaData(XnNodeHandle node, XnSceneMetaData* record);
// StatusUnknownProperty for a name the node does not know, StatusBadPropertyValue
// for a value it refuses; nothing changes then.
XnStatus xnSetIntProperty(XnNodeHandle node, const char* name, uint64_t value);

// Pinhole intrinsics of a depth generator's frames: the pixel (u, v) with depth z sees the
// camera point ((u + 0.5 - centreX) z / focalX, (v + 0.5 - centreY) z / focalY, z), x to the
// right, y down, z along the optical axis.
struct XnDepthIntrinsics {
  uint32_t xRes;
  uint32_t yRes;
  double focalX;  // pixels
  double focalY;
  double centreX;  // pixels from the image's left edge
  double centreY;  // pixels from the image's top edge
};
// StatusWrongNodeType unless `node` is a depth generator.
XnStatus xnGetDepthIntrinsics(XnNodeHandle node, XnDepthIntrinsics* intrinsics);

// Per-pixel ground truth that some sources carry beside the depth: 0 for the room,
// 1..kTruthMaxPerson for a person (the same value for the same person over the whole
// sequence), kTruthObjectBit | n for movable object n (a door, a chair, a box).
constexpr uint16_t kTruthMaxPerson = 0x7FFF;
constexpr uint16_t kTruthObjectBit = 0x8000;

struct XnDepthMetaData {
  XnMapMetaData map;
  const uint16_t* depth;  // xRes * yRes millimetres along the optical axis, 0 = no depth
  const uint16_t* truth;  // xRes * yRes truth values, or null when the source has none
};
// Fills `record` with the depth generator's current frame (StatusNoNewData before the first);
// both maps stay readable until the next wait on the context. StatusWrongNodeType unless
// `node` is a depth generator.
XnStatus xnGetDepthMetaData(XnNodeHandle node, XnDepthMetaData* record);

struct XnPoint3D {
  float x;
  float y;
  float z;
};
XnPoint3D xnCreatePoint3D(float x, float y, float z);

// ---------------------------------------------------------------- OS services
// A dangling symbolic link does not exist. StatusOsFileStatFailed when the
// path cannot be looked at (EACCES, ELOOP, ENAMETOOLONG...).
XnStatus xnOSDoesFileExist(const char* path, XnBool* exists);
// The value of `key` in `section` of an INI file (the first occurrence; names
// match without regard to case). StatusOsFileNotFound, StatusOsFileReadFailed
// (not a regular file, unreadable, too large), StatusOsIniKeyNotFound;
// StatusOsIniBadInteger unless the value is decimal digits that fit 32 bits.
XnStatus xnOSReadIntFromINI(const char* file, const char* section, const char* key,
                            uint32_t* value);
// As xnOSReadIntFromINI for the text, blanks trimmed; StatusBufferTooSmall
// when it does not fit `capacity` with its terminator.
XnStatus xnOSReadStringFromINI(const char* file, const char* section, const char* key, char* buffer,
                               uint32_t capacity);
// Calls `visitor` for every key line of the INI `file`, in file order, with its section ("" when
// it stands under no good header), key and value, as xnOSReadStringFromINI would see them.
// Statuses of the file read; the visitor is not called then.
typedef void (*XnOSIniEntryVisitor)(const char* section, const char* key, const char* value,
                                    void* cookie);
XnStatus xnOSForEachINIEntry(const char* file, XnOSIniEntryVisitor visitor, void* cookie);
// printf-style formatting; `written` (optional) gets the length without the
// terminator, 0 on failure. StatusBufferTooSmall (buffer left empty) when the
// result does not fit `capacity` with its terminator, also for capacity 0;
// StatusBadArgument when the format cannot be applied.
XnStatus xnOSStrFormat(char* target, uint32_t capacity, uint32_t* written, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// A null target is ignored.
void xnOSMemSet(void* target, uint8_t value, size_t size);
// Null when `alignment` is not a power of two or memory is short; size 0
// gives a distinct block. Free it with xnOSFreeAligned, which ignores null.
void* xnOSMallocAligned(size_t size, size_t alignment);
void xnOSFreeAligned(void* memory);

// A named mutex shared by every process that opens the same name. Re-entrant
// for its holding thread; a holder that dies never locks anyone out.
// Opens or creates it; *mutex is null after any failure. The statuses of
// named objects (see xnOSCreateSharedMemory); StatusOsMutexCreateFailed when
// a new mutex cannot be made; StatusOsMutexOtherNamespace when it was made in
// another PID namespace (thread ids, which name its holder, would clash);
// StatusOutOfMemory.
XnStatus xnOSCreateNamedMutex(XnMutexHandle* mutex, const char* name);
// Waits up to timeoutMs (a monotonic clock; 0 only tries); the holding thread
// gets it again at once. StatusOsMutexLockTimeout when not had in time;
// StatusOsMutexLockFailed, also when the holds would nest deeper than the
// mutex counts. When the holder died, the caller gets the mutex (once, its
// depth dropped): StatusOk, with a warning in the log.
XnStatus xnOSLockMutex(XnMutexHandle mutex, uint32_t timeoutMs);
// Releases one hold taken through this handle by the calling thread; the
// last one frees the mutex, counts a release and wakes every release waiter.
// StatusOsMutexNotOwner when the thread holds none through this handle
// (nothing changes); StatusOsMutexUnlockFailed.
XnStatus xnOSUnLockMutex(XnMutexHandle mutex);
// Releases the calling thread's holds, closes the handle and nulls it.
// StatusInvalidHandle for a null *mutex; else the first failure of the
// releases and of the close (as xnOSCloseSharedMemory), the handle closed.
XnStatus xnOSCloseMutex(XnMutexHandle* mutex);
// Platform extension for clients: how often the mutex was freed by
// xnOSUnLockMutex or a closing handle (quiet unlocks do not count), and a
// wait (no polling) until that count differs from `seen`: StatusOk, at once
// when it already does; StatusOsMutexWaitTimeout after timeoutMs (a monotonic
// clock); StatusOsMutexWaitFailed.
XnStatus xnOSGetMutexReleaseCount(XnMutexHandle mutex, uint32_t* count);
XnStatus xnOSWaitMutexRelease(XnMutexHandle mutex, uint32_t seen, uint32_t timeoutMs);
// Platform extension for readers that changed nothing under the mutex: as
// xnOSUnLockMutex (same statuses, re-entrance and owner rules), but the
// unlock that frees the mutex neither counts a release nor wakes release
// waiters, so only releases after writes wake clients. Only that last unlock
// decides: holds nested inside it may be released either way.
XnStatus xnOSUnLockMutexQuietly(XnMutexHandle mutex);

// Platform extension for lock-free readers of named shared memory: a 32-bit
// word inside a mapped object used as a futex between processes. The wait
// sleeps (no polling) until *word differs from `seen` (StatusOk, at once when
// it already does) or timeoutMs pass on CLOCK_MONOTONIC
// (StatusOsMutexWaitTimeout); StatusNullArgument, StatusOsMutexWaitFailed.
// The wake rouses every process sleeping on the word; StatusNullArgument.
XnStatus xnOSWaitWordChange(const uint32_t* word, uint32_t seen, uint32_t timeoutMs);
// As xnOSWaitWordChange, until deadlineUs on the clock of
// xnOSGetMonotonicMicroseconds, kept to the microsecond (the thread's timer
// slack is lifted for the wait): for waits meant to end just in time.
XnStatus xnOSWaitWordChangeUntil(const uint32_t* word, uint32_t seen, uint64_t deadlineUs);
XnStatus xnOSWakeWordWaiters(const uint32_t* word);
// Platform extension: CLOCK_MONOTONIC in microseconds (the clock the
// built-in sensors count frame time on), and the calling process's id.
uint64_t xnOSGetMonotonicMicroseconds();
uint32_t xnOSGetProcessId();

constexpr uint32_t kOsAccessRead = 1;
constexpr uint32_t kOsAccessWrite = 2;

// Opens, or creates all-zero, the block of `size` bytes named `name` that
// every process forming the name shares; it exists while any process has it
// open. accessFlags: kOsAccessRead (mapped read-only), with kOsAccessWrite
// (read-write). *handle is null after any failure. StatusBadArgument for size
// 0, no flags or unknown flag bits; StatusOutOfMemory. The statuses of named
// objects, each also logged naming the object:
//   StatusOsSharedMemoryNameTooLong   a name over 259 bytes (not logged)
//   StatusOsSharedMemoryOpenFailed    shm_open failed otherwise
//   StatusOsSharedMemoryNotRegular    a symlink, FIFO, directory... under the name
//   StatusOsSharedMemoryOtherOwner    owned by another user, or access refused
//   StatusOsSharedMemoryStatFailed    the object or the PID namespace cannot be looked at
//   StatusOsSharedMemoryChmodFailed   its mode cannot be set to 0600
//   StatusOsSharedMemoryBusy          another process kept it busy opening or closing for 2 s
//   StatusOsSharedMemoryLockFailed    a lock call on it failed
//   StatusOsSharedMemoryResizeFailed  a new object cannot be sized
//   StatusOsSharedMemoryMapFailed     it cannot be mapped
//   StatusOsSharedMemoryWrongLayout   in use with another size, or not one of ours
XnStatus xnOSCreateSharedMemory(const char* name, uint32_t size, uint32_t accessFlags,
                                XnSharedMemoryHandle* handle);
// The block's address in this process: 64-byte aligned, `size` usable bytes,
// valid until the handle is closed.
XnStatus xnOSSharedMemoryGetAddress(XnSharedMemoryHandle handle, void** address);
// Closes the handle; the last user in any process removes the name. The
// handle is closed also when the name could not be checked or removed:
// StatusOsSharedMemoryBusy, StatusOsSharedMemoryLockFailed,
// StatusOsSharedMemoryStatFailed, StatusOsSharedMemoryUnlinkFailed.
XnStatus xnOSCloseSharedMemory(XnSharedMemoryHandle handle);

// ---------------------------------------------------------------- log
using XnLogSeverity = int32_t;
constexpr XnLogSeverity kLogSeverityVerbose = 0;
constexpr XnLogSeverity kLogSeverityInfo = 1;
constexpr XnLogSeverity kLogSeverityWarning = 2;
constexpr XnLogSeverity kLogSeverityError = 3;

// Switches the log on; StatusOk also when it already is.
XnStatus xnLogInitSystem();
// true: a new log file (in $TELVARO_LOG_DIR, default ./Log) unless one is
// open; false: closes it. StatusLogNotInitialized when the log is off;
// StatusLogDirectoryFailed, StatusLogFileOpenFailed, after which the log
// stays on without a file.
XnStatus xnLogSetFileOutput(XnBool toFile);
// `mask` "ALL" sets the minimum of every mask, earlier and later ones.
// StatusLogNotInitialized when the log is off.
XnStatus xnLogSetMaskMinSeverity(const char* mask, XnLogSeverity minSeverity);
// Writes one record, a line, when the log is on and the severity reaches its
// mask's minimum; a null mask or format drops it. Allocates nothing.
void xnLogWrite(const char* mask, XnLogSeverity severity, const char* file, uint32_t line,
                const char* format, ...) __attribute__((format(printf, 5, 6)));
// Closes the file and switches the log off, forgetting the minimums.
// StatusLogNotInitialized when it is already off.
XnStatus xnLogClose();

}  // extern "C"
