// The contract with the Telvaro sensor framework: statuses, handle types and
// every xn* operation the system calls. Declarations only; two libraries
// implement it (the POSIX platform and the recording test double).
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
XnStatus xnContextAddRef(XnContextHandle context);
// Drops one reference; the last one shuts the context down (shutdown
// callbacks run once each) and frees it once no node refers to it.
void xnContextRelease(XnContextHandle context);
XnStatus xnContextRegisterForShutdown(XnContextHandle context, XnContextShutdownHandler handler,
                                      void* cookie, XnCallbackHandle* registration);
void xnContextUnregisterFromShutdown(XnContextHandle context, XnCallbackHandle registration);

// ---------------------------------------------------------------- nodes
// Each creating call gives the caller one reference to the new node.
XnStatus xnCreateAnyProductionTree(XnContextHandle context, XnProductionNodeType type,
                                   XnNodeQuery* query, XnNodeHandle* node,
                                   XnEnumerationErrors* errors);
XnStatus xnCreateDepthGenerator(XnContextHandle context, XnNodeHandle* node, XnNodeQuery* query,
                                XnEnumerationErrors* errors);
XnStatus xnCreateSceneAnalyzer(XnContextHandle context, XnNodeHandle* node, XnNodeQuery* query,
                               XnEnumerationErrors* errors);
XnStatus xnProductionNodeAddRef(XnNodeHandle node);
void xnProductionNodeRelease(XnNodeHandle node);
// The node's context with one reference for the caller; null for a bad handle.
XnContextHandle xnGetRefContextFromNodeHandle(XnNodeHandle node);

// ---------------------------------------------------------------- queries and errors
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
XnStatus xnStartGeneratingAll(XnContextHandle context);
XnStatus xnStartGenerating(XnNodeHandle node);
XnStatus xnStopGenerating(XnNodeHandle node);
// Blocks until `node` has a frame newer than the one it last delivered, then
// updates every generating node of the context with it.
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
// readable until the next wait on the context.
XnStatus xnGetSceneMetaData(XnNodeHandle node, XnSceneMetaData* record);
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
XnStatus xnOSDoesFileExist(const char* path, XnBool* exists);
XnStatus xnOSReadIntFromINI(const char* file, const char* section, const char* key,
                            uint32_t* value);
XnStatus xnOSReadStringFromINI(const char* file, const char* section, const char* key, char* buffer,
                               uint32_t capacity);
// Calls `visitor` for every key line of the INI `file`, in file order, with its section ("" when
// it stands under no good header), key and value, as xnOSReadStringFromINI would see them.
// Statuses of the file read; the visitor is not called then.
typedef void (*XnOSIniEntryVisitor)(const char* section, const char* key, const char* value,
                                    void* cookie);
XnStatus xnOSForEachINIEntry(const char* file, XnOSIniEntryVisitor visitor, void* cookie);
// printf-style formatting; StatusBufferTooSmall (buffer left empty) when the
// result does not fit `capacity` with its terminator.
XnStatus xnOSStrFormat(char* target, uint32_t capacity, uint32_t* written, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

void xnOSMemSet(void* target, uint8_t value, size_t size);
void* xnOSMallocAligned(size_t size, size_t alignment);
void xnOSFreeAligned(void* memory);

// A named mutex shared by every process that opens the same name. Re-entrant
// for its holding thread; a holder that dies never locks anyone out.
XnStatus xnOSCreateNamedMutex(XnMutexHandle* mutex, const char* name);
XnStatus xnOSLockMutex(XnMutexHandle mutex, uint32_t timeoutMs);
XnStatus xnOSUnLockMutex(XnMutexHandle mutex);
// Releases the calling thread's holds, closes the handle and nulls it.
XnStatus xnOSCloseMutex(XnMutexHandle* mutex);
// Platform extension for clients: how often the mutex was freed by
// xnOSUnLockMutex or a closing handle (quiet unlocks do not count), and a
// wait (no polling) until that count differs from `seen`.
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
XnStatus xnOSWakeWordWaiters(const uint32_t* word);
// Platform extension: CLOCK_MONOTONIC in microseconds (the clock the
// built-in sensors count frame time on), and the calling process's id.
uint64_t xnOSGetMonotonicMicroseconds();
uint32_t xnOSGetProcessId();

constexpr uint32_t kOsAccessRead = 1;
constexpr uint32_t kOsAccessWrite = 2;

XnStatus xnOSCreateSharedMemory(const char* name, uint32_t size, uint32_t accessFlags,
                                XnSharedMemoryHandle* handle);
XnStatus xnOSSharedMemoryGetAddress(XnSharedMemoryHandle handle, void** address);
XnStatus xnOSCloseSharedMemory(XnSharedMemoryHandle handle);

// ---------------------------------------------------------------- log
using XnLogSeverity = int32_t;
constexpr XnLogSeverity kLogSeverityVerbose = 0;
constexpr XnLogSeverity kLogSeverityInfo = 1;
constexpr XnLogSeverity kLogSeverityWarning = 2;
constexpr XnLogSeverity kLogSeverityError = 3;

XnStatus xnLogInitSystem();
XnStatus xnLogSetFileOutput(XnBool toFile);
// `mask` "ALL" sets the minimum of every mask.
XnStatus xnLogSetMaskMinSeverity(const char* mask, XnLogSeverity minSeverity);
void xnLogWrite(const char* mask, XnLogSeverity severity, const char* file, uint32_t line,
                const char* format, ...) __attribute__((format(printf, 5, 6)));
XnStatus xnLogClose();

}  // extern "C"
