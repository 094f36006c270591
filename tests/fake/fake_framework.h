// Recording test double of the framework (link-time seam for unit tests):
// every xn* call is recorded, statuses are scripted, and contexts, nodes,
// mutexes, shared memory, frames, the log and settings files live in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/telvaro.h"

namespace fake {

constexpr uint64_t kDefaultMonotonicMicroseconds = 1'000'000;
constexpr uint32_t kProcessId = 4242;

// One framework call as the fake saw it.
struct CallRecord {
  std::string name;    // the operation, e.g. "xnContextRelease"
  std::string args;    // inputs: handles by stable id ("ctx#1", "null"), texts quoted, numbers
  std::string result;  // the out value ("ctx#1", "\"x-SM\"", "42"), empty when there is none
  XnStatus status;     // what the call returned; 0 for operations without a status
  // "name(args)", e.g. "xnContextRelease(ctx#1)".
  std::string Text() const;
};

// One xnLogWrite: its format as given, and its text formatted.
struct LogRecord {
  std::string mask;
  XnLogSeverity severity;
  std::string file;
  uint32_t line;
  std::string text;
  std::string format;
};

// One active shutdown registration of a context.
struct Registration {
  XnCallbackHandle handle;
  XnContextShutdownHandler handler;
  void* cookie;
};

// One entry of the frame script, consumed by one xnWaitOneUpdateAll. Its
// timestamp and labels become the current frame whatever waitStatus says.
struct Frame {
  XnStatus waitStatus = StatusOk;
  uint64_t timestamp = 0;  // the depth timestamp, also the scene frame's
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint16_t> labels;  // width * height, row-major
};

// The simulated framework. Handle ids count from 1 per kind in order of
// creation since the last Reset: ctx#N, node#N, query#N, errors#N, cb#N,
// mutex#N, shm#N, mem#N (xnOSMallocAligned); shutdown handlers get fn#N
// and other pointers (cookies) ptr#N on first sight. Operation names are the xn* names;
// an unknown name given to a scripting function aborts the test binary.
class FakeFramework {
 public:
  FakeFramework() = default;
  FakeFramework(const FakeFramework&) = delete;
  FakeFramework& operator=(const FakeFramework&) = delete;

  // Forgets everything: calls, scripts, handles, buffers, records, files.
  void Reset();

  // ---------------------------------------------------------------- calls
  const std::vector<CallRecord>& Calls() const;
  std::vector<std::string> CallNames() const;
  std::vector<std::string> CallTexts() const;
  // Texts of the calls of the named operations only, in order.
  std::vector<std::string> CallTextsOf(std::initializer_list<std::string_view> names) const;
  // Calls of an operation since Reset, also while recording is off.
  int CallCount(std::string_view name) const;
  void ClearCalls();
  // Off: calls and log records are counted but not stored, so the fake
  // allocates nothing per call (for allocation counting). On after Reset.
  void SetRecording(bool on);

  // ---------------------------------------------------------------- scripts
  // Every call of `op` returns `status` (creating nothing when non-zero).
  void ReturnAlways(std::string_view op, XnStatus status);
  // The n-th call (from 1) of `op` returns `status`; wins over ReturnAlways.
  void ReturnOnCall(std::string_view op, int n, XnStatus status);
  // Runs `action` just before (BeforeCall) or just after (AfterCall) the
  // n-th call (from 1) of `op` does its work, e.g. a client writing the
  // block before the server's 3rd xnOSLockMutex. Actions may call the fake.
  void BeforeCall(std::string_view op, int n, std::function<void()> action);
  void AfterCall(std::string_view op, int n, std::function<void()> action);

  // ---------------------------------------------------------------- handles
  std::string Id(XnContextHandle context) const;
  std::string Id(XnNodeHandle node) const;
  std::string Id(XnCallbackHandle registration) const;
  std::string Id(XnMutexHandle mutex) const;
  std::string Id(XnSharedMemoryHandle memory) const;
  // Uses of freed, unknown or wrong-kind handles, and releases past zero,
  // one text each (e.g. "xnContextRelease(ctx#1): no reference left").
  const std::vector<std::string>& Misuses() const;

  // ---------------------------------------------------------------- contexts
  // References held now; 0 for a released or unknown context.
  int ContextRefs(XnContextHandle context) const;
  bool IsShutDown(XnContextHandle context) const;
  std::vector<Registration> Registrations(XnContextHandle context) const;
  bool IsRegistered(XnContextHandle context, const void* cookie) const;
  // Shuts the context down as the framework would: each active
  // registration's handler runs once with (context, cookie) and is dropped.
  // The last xnContextRelease does the same.
  void ShutDownContext(XnContextHandle context);

  // ---------------------------------------------------------------- nodes
  std::vector<XnNodeHandle> Nodes() const;  // in order of creation
  // The last created node of that type, or null.
  XnNodeHandle LastNode(XnProductionNodeType type) const;
  XnProductionNodeType NodeType(XnNodeHandle node) const;
  XnContextHandle ContextOf(XnNodeHandle node) const;
  int NodeRefs(XnNodeHandle node) const;
  bool IsGenerating(XnNodeHandle node) const;
  std::optional<uint64_t> IntProperty(XnNodeHandle node, std::string_view name) const;
  // Context and node references held in all.
  int LiveReferences() const;
  int LiveQueries() const;
  int LiveEnumerationErrors() const;
  // The text xnEnumerationErrorsToString writes for every errors object.
  void SetEnumerationErrorsText(std::string text);

  // ---------------------------------------------------------------- mutex
  // Lock depth of the handle now; MaxMutexDepth over all handles since Reset.
  int MutexDepth(XnMutexHandle mutex) const;
  int MaxMutexDepth() const;
  int OpenMutexes() const;

  // ---------------------------------------------------------------- shared memory
  // The block of a name (one per name, zeroed at first creation, kept until
  // Reset even after close), or null before its creation. Tests read and
  // write it to play a client.
  void* SharedMemory(std::string_view name) const;
  uint32_t SharedMemorySize(std::string_view name) const;
  int OpenSharedMemories() const;

  // ---------------------------------------------------------------- frames
  void QueueFrame(Frame frame);
  size_t FramesLeft() const;
  // The current frame's timestamp (what xnGetTimestamp gives).
  uint64_t CurrentTimestamp() const;
  // Waits past the end of the script return StatusDeviceFailure; after
  // 100,000 of them the fake aborts, so a loop that never ends fails. A wait
  // on a node that is not generating returns StatusNotGenerating and
  // consumes no frame.

  // ---------------------------------------------------------------- clock and process
  // What xnOSGetMonotonicMicroseconds returns from now on
  // (kDefaultMonotonicMicroseconds after Reset); xnOSGetProcessId gives kProcessId.
  void SetMonotonicMicroseconds(uint64_t microseconds);

  // ---------------------------------------------------------------- log
  const std::vector<LogRecord>& LogRecords() const;
  // "<severity> <text>" per record, in order.
  std::vector<std::string> LogTexts() const;

  // ---------------------------------------------------------------- settings files
  // A file that xnOSDoesFileExist reports as existing (no keys yet).
  void AddFile(std::string path);
  // A key's text (the file is added). xnOSReadIntFromINI parses it as an
  // unsigned 32-bit decimal; xnOSReadStringFromINI copies it.
  void SetIni(std::string path, std::string section, std::string key, std::string value);
  // Reading that key returns `status`.
  void SetIniStatus(std::string path, std::string section, std::string key, XnStatus status);
  // On every failed read the out value is spoilt (integer 0xA5A5A5A5, text
  // "", a failed xnOSDoesFileExist reports the file as existing), so code
  // that uses an out value after a failure shows it.
};

// The process's fake. Call Reset() at the start of each test.
FakeFramework& Fake();

}  // namespace fake
