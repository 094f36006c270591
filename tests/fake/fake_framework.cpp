// The recording test double: the framework's operations over in-memory state.
#include "tests/fake/fake_framework.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <utility>

// Operations: name and whether it returns a status (only those can be
// scripted to fail).
#define FAKE_OPERATIONS(X)                  \
  X(xnGetStatusString, false)               \
  X(xnInit, true)                           \
  X(xnContextAddRef, true)                  \
  X(xnContextRelease, false)                \
  X(xnContextRegisterForShutdown, true)     \
  X(xnContextUnregisterFromShutdown, false) \
  X(xnCreateAnyProductionTree, true)        \
  X(xnCreateDepthGenerator, true)           \
  X(xnCreateSceneAnalyzer, true)            \
  X(xnProductionNodeAddRef, true)           \
  X(xnProductionNodeRelease, false)         \
  X(xnGetRefContextFromNodeHandle, false)   \
  X(xnNodeQueryAllocate, true)              \
  X(xnNodeQuerySetCreationInfo, true)       \
  X(xnNodeQuerySetVendor, true)             \
  X(xnNodeQueryFree, false)                 \
  X(xnEnumerationErrorsAllocate, true)      \
  X(xnEnumerationErrorsToString, true)      \
  X(xnEnumerationErrorsFree, false)         \
  X(xnStartGeneratingAll, true)             \
  X(xnStartGenerating, true)                \
  X(xnStopGenerating, true)                 \
  X(xnWaitOneUpdateAll, true)               \
  X(xnGetTimestamp, false)                  \
  X(xnGetSceneMetaData, true)               \
  X(xnSetIntProperty, true)                 \
  X(xnCreatePoint3D, false)                 \
  X(xnOSDoesFileExist, true)                \
  X(xnOSReadIntFromINI, true)               \
  X(xnOSReadStringFromINI, true)            \
  X(xnOSStrFormat, true)                    \
  X(xnOSMemSet, false)                      \
  X(xnOSMallocAligned, false)               \
  X(xnOSFreeAligned, false)                 \
  X(xnOSCreateNamedMutex, true)             \
  X(xnOSLockMutex, true)                    \
  X(xnOSUnLockMutex, true)                  \
  X(xnOSUnLockMutexQuietly, true)           \
  X(xnOSCloseMutex, true)                   \
  X(xnOSGetMutexReleaseCount, true)         \
  X(xnOSWaitMutexRelease, true)             \
  X(xnOSWaitWordChange, true)               \
  X(xnOSWaitWordChangeUntil, true)          \
  X(xnOSWakeWordWaiters, true)              \
  X(xnOSGetMonotonicMicroseconds, false)    \
  X(xnOSGetProcessId, false)                \
  X(xnOSCreateSharedMemory, true)           \
  X(xnOSSharedMemoryGetAddress, true)       \
  X(xnOSCloseSharedMemory, true)            \
  X(xnLogInitSystem, true)                  \
  X(xnLogSetFileOutput, true)               \
  X(xnLogSetMaskMinSeverity, true)          \
  X(xnLogWrite, false)                      \
  X(xnLogClose, true)

namespace {

// Stands in for the framework in tests: the C functions act on in-memory objects, and a test
// scripts them and reads back what happened. An operation opens a Call, which counts it, runs
// hooks, looks up the scripted status and records the text; the function then checks its handles,
// applies its effect and closes the Call through Return or Done. Both sides share the one State
// behind S(), without locks, so one thread must do the work. Reset replaces that state, which ends
// the life of handles given out before it.
enum Op : int {
#define FAKE_ENUM(name, hasStatus) k_##name,
  FAKE_OPERATIONS(FAKE_ENUM)
#undef FAKE_ENUM
      kOpCount
};

// One row per operation, in the order of Op, because both are expanded from the same list. That
// makes an Op value a direct index into kOps and State::scripts; an operation added to the list
// reaches all three.
struct OpInfo {
  const char* name;
  bool hasStatus;
};

constexpr OpInfo kOps[] = {
#define FAKE_INFO(name, hasStatus) {#name, hasStatus},
    FAKE_OPERATIONS(FAKE_INFO)
#undef FAKE_INFO
};

// Ends the test program for errors in the test's own setup, where going on would give misleading
// results. The detail is printed with an explicit length because a string_view need not end in a
// zero byte.
[[noreturn]] void Die(const char* what, std::string_view detail) {
  std::fprintf(stderr, "fake framework: %s: %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// Turns a test's operation name into its index by linear search. A misspelt name aborts, so a
// script or a count for an operation that does not exist cannot pass unnoticed.
Op FindOp(std::string_view name) {
  for (int i = 0; i < kOpCount; ++i) {
    if (name == kOps[i].name) return static_cast<Op>(i);
  }
  Die("unknown operation", name);
}

// Used for scripting a status. Operations marked false in the list, such as xnLogWrite or
// xnGetTimestamp, have no status to return, so a script for them would have no effect; it aborts
// instead.
Op FindScriptableOp(std::string_view name) {
  const Op op = FindOp(name);
  if (!kOps[op].hasStatus) Die("operation has no status to script", name);
  return op;
}

// What a test has scripted for one operation, and how often that operation was called. Calls are
// numbered from 1, and the maps are keyed by that number. An entry in nth wins over always, even
// when it is StatusOk.
struct OpScript {
  int count = 0;
  std::optional<XnStatus> always;
  std::map<int, XnStatus> nth;
  std::map<int, std::function<void()>> before;
  std::map<int, std::function<void()>> after;
};

}  // namespace

// The handle objects the fake hands out.
struct XnCallbackRecord {
  int id;
  XnContext* context;
  XnContextShutdownHandler handler;
  void* cookie;
  bool active;
};

// A context keeps its place when refs reaches 0, so later uses are recognised as misuse. shutDown
// can be true while references remain, because ShutDownContext does not touch the count.
struct XnContext {
  int id;
  int refs;
  bool shutDown;
};

// A production node. The context pointer is not a counted reference: creating or releasing a node
// leaves the context's refs as they are. Only the first intPropertyCount entries of intProperties
// are in use.
struct XnNode {
  int id;
  XnProductionNodeType type;
  XnContext* context;
  int refs;
  bool generating;
  // Fixed room, so setting a property allocates nothing.
  struct IntProperty {
    char name[64];
    uint64_t value;
  };
  std::array<IntProperty, 8> intProperties;
  size_t intPropertyCount;

  // Returns the slot in use with this name, or null. The pointer stays usable because slots are
  // neither moved nor removed.
  IntProperty* FindIntProperty(std::string_view name) {
    for (size_t i = 0; i < intPropertyCount; ++i) {
      if (name == intProperties[i].name) return &intProperties[i];
    }
    return nullptr;
  }
};

struct XnNodeQuery {
  int id;
  bool live;
};

struct XnEnumerationErrors {
  int id;
  bool live;
};

// A mutex that models recursion through depth and tells releases apart through releaseCount. The
// count rises when the mutex becomes free, not at each unlock, and xnOSUnLockMutexQuietly leaves
// it alone.
struct XnMutex {
  int id;
  bool open;
  int depth;
  uint32_t releaseCount;
};

// One opened handle, not the memory itself. The bytes live in State::blocks under the name, so
// several handles can share them and closing one leaves them in place.
struct XnSharedMemory {
  int id;
  std::string name;
  bool open;
};

namespace {

// A key's text and the status a read of it gives. When the status is not StatusOk, the readers
// return it and do not hand out the value.
struct IniEntry {
  std::string value;
  XnStatus status = StatusOk;
};

using IniFile = std::map<std::pair<std::string, std::string>, IniEntry, std::less<>>;

// The bytes behind a shared memory name. size is the size asked for, which later openings must
// match; words is rounded up to whole 8-byte units. It is sized once at creation, so addresses
// given out stay valid until Reset.
struct Block {
  std::vector<uint64_t> words;  // 8-byte aligned storage
  uint32_t size;
};

// Bounds a loop that keeps waiting after the frames have run out. Such waits return a failure at
// first; the 100000th aborts, so a loop that ignores the failure ends the test rather than hanging
// it.
constexpr int kWaitsPastScriptLimit = 100000;
// Written to the output of xnOSReadIntFromINI before anything can fail there, so a caller that
// uses the value despite an error status gets a conspicuous number instead of its old content.
constexpr uint32_t kSpoiltInteger = 0xA5A5A5A5;

// Everything a test can set up or observe, in one object so that Reset can replace it whole. The
// handle objects sit in deques, where adding at the end does not move existing elements, and
// nothing is erased from them: a handle stays a valid address, and freed or closed ones remain
// recognisable.
struct State {
  bool recording = true;
  std::vector<fake::CallRecord> calls;
  OpScript scripts[kOpCount];
  std::vector<std::string> misuses;

  std::deque<XnContext> contexts;
  std::deque<XnNode> nodes;
  std::deque<XnNodeQuery> queries;
  std::deque<XnEnumerationErrors> errors;
  std::deque<XnCallbackRecord> registrations;
  std::deque<XnMutex> mutexes;
  std::deque<XnSharedMemory> memories;
  // These maps replace raw addresses by numbers in order of first appearance, so recorded texts do
  // not depend on where memory happens to lie.
  std::map<const void*, int> pointerIds;
  std::map<XnContextShutdownHandler, int> handlerIds;
  std::map<const void*, int> allocationIds;
  // Counts separately from allocationIds, because freeing erases entries there; a number taken
  // from the map's size would be given out twice.
  int allocations = 0;
  std::string enumerationErrorsText;

  // The deepest nesting reached by any mutex, kept after the unlocks so a test can check it at the
  // end.
  int maxMutexDepth = 0;
  std::map<std::string, Block, std::less<>> blocks;

  std::vector<fake::Frame> frames;
  // Index of the next frame to deliver. Frames before it have been consumed, but their slots stay
  // in the vector.
  size_t nextFrame = 0;
  fake::Frame current;
  uint32_t frameId = 0;
  int waitsPastScript = 0;

  std::vector<fake::LogRecord> log;
  std::map<std::string, IniFile, std::less<>> files;

  uint64_t monotonicMicroseconds = fake::kDefaultMonotonicMicroseconds;
};

// Builds the state on first use, so framework calls work even if they come before the test has
// touched the fake.
State& S() {
  static State state;
  return state;
}

// Texts of statuses live until the process ends, as the contract says.
const char* StatusText(XnStatus status) {
  // Kept outside State so that Reset does not free texts already returned. Map nodes do not move
  // when others are added, so each c_str() stays valid. Status 5, for example, gives "status 5".
  static std::map<XnStatus, std::string> texts;
  auto [it, inserted] = texts.try_emplace(status);
  if (inserted) it->second = "status " + std::to_string(status);
  return it->second.c_str();
}

// ------------------------------------------------------------ printing
template <typename T>
std::string HandleText(const char* prefix, const T* handle) {
  // The number is the object's position among its own kind, starting at 1, so the first context
  // prints as "ctx#1" and the first node as "node#1".
  if (handle == nullptr) return "null";
  return std::string(prefix) + "#" + std::to_string(handle->id);
}

std::string Arg(XnContext* h) { return HandleText("ctx", h); }
std::string Arg(XnNode* h) { return HandleText("node", h); }
std::string Arg(XnNodeQuery* h) { return HandleText("query", h); }
std::string Arg(XnEnumerationErrors* h) { return HandleText("errors", h); }
std::string Arg(XnCallbackRecord* h) { return HandleText("cb", h); }
std::string Arg(XnMutex* h) { return HandleText("mutex", h); }
std::string Arg(XnSharedMemory* h) { return HandleText("shm", h); }
std::string Arg(const char* text) {
  return text == nullptr ? "null" : "\"" + std::string(text) + "\"";
}
std::string Arg(uint32_t n) { return std::to_string(n); }
std::string Arg(int32_t n) { return std::to_string(n); }
std::string Arg(uint64_t n) { return std::to_string(n); }
// Prints up to six significant digits without trailing zeros: 319.5 gives "319.5" and 2.0 gives
// "2". Coordinates that differ only beyond that look the same in the recorded text.
std::string Arg(float f) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", static_cast<double>(f));
  return text;
}
// Numbers a pointer the first time it is seen and reuses the number afterwards. With two pointers
// known, a third becomes "ptr#3"; the size is read before the insertion, hence the + 1.
std::string PointerArg(const void* p) {
  if (p == nullptr) return "null";
  auto [it, inserted] = S().pointerIds.try_emplace(p, static_cast<int>(S().pointerIds.size()) + 1);
  return "ptr#" + std::to_string(it->second);
}
// Handlers have a map of their own because function pointers do not convert implicitly to const
// void*. The numbering works as in PointerArg.
std::string HandlerArg(XnContextShutdownHandler handler) {
  if (handler == nullptr) return "null";
  auto [it, inserted] =
      S().handlerIds.try_emplace(handler, static_cast<int>(S().handlerIds.size()) + 1);
  return "fn#" + std::to_string(it->second);
}
// Memory from xnOSMallocAligned prints as "mem#" with its allocation number. Memory that was
// allocated with recording off has no such number and is printed like another pointer.
std::string MemoryArg(const void* p) {
  if (p == nullptr) return "null";
  const auto it = S().allocationIds.find(p);
  return it == S().allocationIds.end() ? PointerArg(p) : "mem#" + std::to_string(it->second);
}

// Joins the printed arguments with ", ", as in "ctx#1, null, null". The empty test works as a
// first-argument test because no Arg overload returns an empty text. The overloads have to be
// declared above this template, or lookup for built-in types would miss them.
template <typename... T>
std::string Args(const T&... parts) {
  std::string text;
  ((text += (text.empty() ? "" : ", ") + Arg(parts)), ...);
  return text;
}

// ------------------------------------------------------------ one call
// Counts the call, runs its hooks, records it when recording is on and
// gives the scripted status.
class Call {
 public:
  // The arguments come as a callable so that their text is built only when the call is recorded.
  // With recording off, neither text nor record is made, while counting, hooks and scripts go on
  // working.
  template <typename ArgsText>
  Call(Op op, ArgsText argsText) : op_(op) {
    OpScript& script = S().scripts[op];
    n_ = ++script.count;
    // The hook runs before the script is read and before the call is recorded. It can therefore
    // still change the status of this very call, and framework calls it makes appear ahead of this
    // one in the record.
    if (const auto hook = script.before.find(n_); hook != script.before.end()) hook->second();
    // The entry for this call number decides alone when there is one. With an always status of
    // failure and StatusOk set for call 3, calls 1 and 2 fail and call 3 succeeds.
    if (const auto nth = script.nth.find(n_); nth != script.nth.end()) {
      scripted_ = nth->second;
    } else if (script.always && *script.always != StatusOk) {
      scripted_ = *script.always;
    }
    if (S().recording) {
      // An index is kept, not a reference, because calls made by hooks or shutdown handlers may
      // grow the vector and move its elements before Return fills in the result.
      index_ = S().calls.size();
      S().calls.push_back({kOps[op].name, argsText(), "", StatusOk});
    }
  }
  // A copy would allow one framework call to be finished twice, running its after hook twice.
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // Non-zero when the script makes this call fail.
  XnStatus Scripted() const { return scripted_.value_or(StatusOk); }

  XnStatus Return(XnStatus status) {
    return Return(status, [] { return std::string(); });
  }
  // Completes the record and then runs the after hook, which thus sees the call's status and
  // result as well as its effects. Functions must end through Return or Done exactly once; leaving
  // without it skips the hook and leaves the record with StatusOk and no result.
  template <typename ResultText>
  XnStatus Return(XnStatus status, ResultText resultText) {
    if (index_ != kNone) {
      S().calls[index_].status = status;
      S().calls[index_].result = resultText();
    }
    OpScript& script = S().scripts[op_];
    if (const auto hook = script.after.find(n_); hook != script.after.end()) hook->second();
    return status;
  }
  void Done() { Return(StatusOk); }
  template <typename ResultText>
  void Done(ResultText resultText) {
    Return(StatusOk, resultText);
  }

 private:
  static constexpr size_t kNone = SIZE_MAX;
  Op op_;
  int n_ = 0;
  std::optional<XnStatus> scripted_;
  size_t index_ = kNone;
};

// Notes a wrong use of a handle without stopping the program. The test reads the notes through
// Misuses(), so an error is visible even if the code under test ignores the returned status.
void Misuse(Op op, const std::string& handle, const char* what) {
  S().misuses.push_back(std::string(kOps[op].name) + "(" + handle + "): " + what);
}

template <typename T>
bool Known(const std::deque<T>& objects, const T* handle) {
  for (const T& object : objects) {
    if (&object == handle) return true;
  }
  return false;
}

// A context or node that holds references, or else a misuse.
template <typename T>
bool Live(Op op, const std::deque<T>& objects, T* handle, const char* unknown) {
  // Existence is tested before refs is read. A null handle is reported as unknown here, unlike in
  // LiveOrNull.
  if (handle == nullptr || !Known(objects, handle)) {
    Misuse(op, Arg(handle), unknown);
    return false;
  }
  if (handle->refs == 0) {
    Misuse(op, Arg(handle), "no reference left");
    return false;
  }
  return true;
}
bool LiveContext(Op op, XnContext* context) {
  return Live(op, S().contexts, context, "unknown context");
}
bool LiveNode(Op op, XnNode* node) { return Live(op, S().nodes, node, "unknown node"); }

template <typename T>
bool LiveOrNull(Op op, const std::deque<T>& objects, T* handle) {
  // Null passes because creating a node works without a query or an errors object, and freeing
  // null does nothing. Functions that need the object test for null themselves before they call
  // this.
  if (handle == nullptr) return true;
  if (!Known(objects, handle) || !handle->live) {
    Misuse(op, Arg(handle), "freed or unknown");
    return false;
  }
  return true;
}

// Closed mutexes stay in State, so a use after xnOSCloseMutex is reported here rather than
// mistaken for a valid lock.
bool OpenMutex(Op op, XnMutex* mutex) {
  if (mutex == nullptr || !Known(S().mutexes, mutex) || !mutex->open) {
    Misuse(op, Arg(mutex), "closed or unknown mutex");
    return false;
  }
  return true;
}

bool OpenMemory(Op op, XnSharedMemory* memory) {
  if (memory == nullptr || !Known(S().memories, memory) || !memory->open) {
    Misuse(op, Arg(memory), "closed or unknown shared memory");
    return false;
  }
  return true;
}

// Runs the context's active handlers in order of registration. active is cleared before the
// handler is called, so each registration runs at most once, and it already counts as inactive
// while its handler is running.
void RunShutdown(XnContext* context) {
  context->shutDown = true;
  for (XnCallbackRecord& registration : S().registrations) {
    if (registration.context != context || !registration.active) continue;
    registration.active = false;
    registration.handler(context, registration.cookie);
  }
}

// The common part of the three creating functions, which pass in their open Call. Handles are
// checked before the scripted status is applied, so misuse is noted even in a call that is meant
// to fail. The checks stop at the first bad handle. On failure *node is left as it was.
XnStatus CreateNode(Call& call, XnContext* context, XnProductionNodeType type, XnNodeQuery* query,
                    XnNode** node, XnEnumerationErrors* errors, Op op) {
  if (!LiveContext(op, context) || !LiveOrNull(op, S().queries, query) ||
      !LiveOrNull(op, S().errors, errors)) {
    return call.Return(StatusInvalidHandle);
  }
  if (node == nullptr) return call.Return(StatusNullArgument);
  if (call.Scripted() != StatusOk) return call.Return(call.Scripted());
  XnNode& created = S().nodes.emplace_back();
  // The size is read after the new element was added, so the first node gets id 1.
  created.id = static_cast<int>(S().nodes.size());
  created.type = type;
  created.context = context;
  // The caller owns this first reference and gives it back with xnProductionNodeRelease.
  created.refs = 1;
  created.generating = false;
  created.intPropertyCount = 0;
  *node = &created;
  return call.Return(StatusOk, [&] { return Arg(*node); });
}

// Starting and stopping differ only in the flag. It is idempotent: starting a node that is already
// generating succeeds again. A scripted failure leaves the flag alone.
XnStatus SetGenerating(Op op, XnNode* node, bool generating) {
  Call call(op, [&] { return Args(node); });
  if (!LiveNode(op, node)) return call.Return(StatusInvalidHandle);
  if (call.Scripted() != StatusOk) return call.Return(call.Scripted());
  node->generating = generating;
  return call.Return(StatusOk);
}

XnStatus SetQueryText(Op op, XnNodeQuery* query, const char* text) {
  Call call(op, [&] { return Args(query, text); });
  // LiveOrNull would accept null, so it is ruled out first. The text itself is not stored; a test
  // finds it in the recorded arguments.
  if (query == nullptr || !LiveOrNull(op, S().queries, query)) {
    return call.Return(StatusInvalidHandle);
  }
  if (text == nullptr) return call.Return(StatusNullArgument);
  return call.Return(call.Scripted());
}

template <typename T>
void FreeObject(Op op, std::deque<T>& objects, T* handle) {
  Call call(op, [&] { return Args(handle); });
  // Clears the live flag but keeps the object, so a second free is noted as misuse. Freeing null
  // is recorded as a call and has no other effect.
  if (handle != nullptr && LiveOrNull(op, objects, handle)) handle->live = false;
  call.Done();
}

template <typename T>
T* AllocateObject(std::deque<T>& objects) {
  T& object = objects.emplace_back();
  object.id = static_cast<int>(objects.size());
  object.live = true;
  return &object;
}

// The key's entry, or the status of a failed read.
XnStatus FindIni(const char* file, const char* section, const char* key, const IniEntry** entry) {
  // A missing file and a missing key give different statuses. When the key exists, *entry is set
  // even if its scripted status is a failure, so callers must test the status before they use the
  // entry.
  const auto found = S().files.find(std::string_view(file));
  if (found == S().files.end()) return StatusOsFileNotFound;
  const auto it = found->second.find(std::pair<std::string, std::string>(section, key));
  if (it == found->second.end()) return StatusOsIniKeyNotFound;
  *entry = &it->second;
  return it->second.status;
}

// Accepts decimal digits only: no sign, no spaces. At most ten characters are allowed, which keeps
// the 64-bit sum from overflowing, and the range is tested afterwards: "4294967295" is accepted,
// "4294967296" is StatusOsIniBadInteger. *value is written on success only.
XnStatus ParseUnsigned(const std::string& text, uint32_t* value) {
  if (text.empty() || text.size() > 10) return StatusOsIniBadInteger;
  uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return StatusOsIniBadInteger;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  if (number > UINT32_MAX) return StatusOsIniBadInteger;
  *value = static_cast<uint32_t>(number);
  return StatusOk;
}

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

// ================================================================ the framework
extern "C" {

const char* xnGetStatusString(XnStatus status) {
  Call call(k_xnGetStatusString, [&] { return Args(status); });
  const char* text = StatusText(status);
  call.Done([&] { return Quote(text); });
  return text;
}

XnStatus xnInit(XnContextHandle* context) {
  Call call(k_xnInit, [] { return std::string(); });
  if (context == nullptr) return call.Return(StatusNullArgument);
  if (call.Scripted() != StatusOk) return call.Return(call.Scripted());
  XnContext& created = S().contexts.emplace_back();
  created.id = static_cast<int>(S().contexts.size());
  created.refs = 1;
  created.shutDown = false;
  *context = &created;
  return call.Return(StatusOk, [&] { return Arg(*context); });
}

XnStatus xnContextAddRef(XnContextHandle context) {
  Call call(k_xnContextAddRef, [&] { return Args(context); });
  if (!LiveContext(k_xnContextAddRef, context)) return call.Return(StatusInvalidHandle);
  if (call.Scripted() != StatusOk) return call.Return(call.Scripted());
  ++context->refs;
  return call.Return(StatusOk);
}

void xnContextRelease(XnContextHandle context) {
  Call call(k_xnContextRelease, [&] { return Args(context); });
  // The last release runs the handlers inside this call, after refs has become 0. Framework calls
  // they make follow this one in the record, and calls that need a live context are noted as
  // misuse with "no reference left".
  if (LiveContext(k_xnContextRelease, context) && --context->refs == 0) RunShutdown(context);
  call.Done();
}

XnStatus xnContextRegisterForShutdown(XnContextHandle context, XnContextShutdownHandler handler,
                                      void* cookie, XnCallbackHandle* registration) {
  // Handler and cookie are printed through their own functions, which give them stable numbers,
  // because the Arg overloads do not cover them.
  Call call(k_xnContextRegisterForShutdown, [&] {
    std::string text = Args(context);
    text += ", " + HandlerArg(handler);
    text += ", " + PointerArg(cookie);
    return text;
  });
  if (!LiveContext(k_xnContextRegisterForShutdown, context)) {
    return call.Return(StatusInvalidHandle);
  }
  if (handler == nullptr || registration == nullptr) return call.Return(StatusNullArgument);
  if (call.Scripted() != StatusOk) return call.Return(call.Scripted());
  XnCallbackRecord& created = S().registrations.emplace_back();
  created = {static_cast<int>(S().registrations.size()), context, handler, cookie, true};
  *registration = &created;
  return call.Return(StatusOk, [&] { return Arg(*registration); });
}

void xnContextUnregisterFromShutdown(XnContextHandle context, XnCallbackHandle registration) {
  Call call(k_xnContextUnregisterFromShutdown, [&] { return Args(context, registration); });
  if (LiveContext(k_xnContextUnregisterFromShutdown, context)) {
    // Known comes before the read of registration->context, so the field is read only from an
    // object the fake created. A registration that belongs to another context is a misuse too.
    if (registration == nullptr || !Known(S().registrations, registration) ||
        registration->context != context) {
      Misuse(k_xnContextUnregisterFromShutdown, Arg(registration),
             "not a registration of "
             "this context");
    } else if (!registration->active) {
      Misuse(k_xnContextUnregisterFromShutdown, Arg(registration), "registration not active");
    } else {
      registration->active = false;
    }
  }
  call.Done();
}

XnStatus xnCreateAnyProductionTree(XnContextHandle context, XnProductionNodeType type,
                                   XnNodeQuery* query, XnNodeHandle* node,
                                   XnEnumerationErrors* errors) {
  Call call(k_xnCreateAnyProductionTree, [&] { return Args(context, type, query, errors); });
  return CreateNode(call, context, type, query, node, errors, k_xnCreateAnyProductionTree);
}

XnStatus xnCreateDepthGenerator(XnContextHandle context, XnNodeHandle* node, XnNodeQuery* query,
                                XnEnumerationErrors* errors) {
  Call call(k_xnCreateDepthGenerator, [&] { return Args(context, query, errors); });
  return CreateNode(call, context, kNodeTypeDepth, query, node, errors, k_xnCreateDepthGenerator);
}

XnStatus xnCreateSceneAnalyzer(XnContextHandle context, XnNodeHandle* node, XnNodeQuery* query,
                               XnEnumerationErrors* errors) {
  Call call(k_xnCreateSceneAnalyzer, [&] { return Args(context, query, errors); });
  return CreateNode(call, context, kNodeTypeScene, query, node, errors, k_xnCreateSceneAnalyzer);
}

XnStatus xnProductionNodeAddRef(XnNodeHandle node) {
  Call call(k_xnProductionNodeAddRef, [&] { return Args(node); });
  if (!LiveNode(k_xnProductionNodeAddRef, node)) return call.Return(StatusInvalidHandle);
  if (call.Scripted() != StatusOk) return call.Return(call.Scripted());
  ++node->refs;
  return call.Return(StatusOk);
}

void xnProductionNodeRelease(XnNodeHandle node) {
  Call call(k_xnProductionNodeRelease, [&] { return Args(node); });
  // The node stays in State at refs 0, where further use is reported as misuse. Its generating
  // flag and properties keep their values for the test to inspect.
  if (LiveNode(k_xnProductionNodeRelease, node)) --node->refs;
  call.Done();
}

XnContextHandle xnGetRefContextFromNodeHandle(XnNodeHandle node) {
  Call call(k_xnGetRefContextFromNodeHandle, [&] { return Args(node); });
  XnContext* context = nullptr;
  if (LiveNode(k_xnGetRefContextFromNodeHandle, node)) {
    context = node->context;
    // The returned context carries a new reference that the caller has to release. One that is
    // forgotten shows up in ContextRefs and LiveReferences. For a bad node the result is null and
    // no count changes.
    ++context->refs;
  }
  call.Done([&] { return Arg(context); });
  return context;
}

XnStatus xnNodeQueryAllocate(XnNodeQuery** query) {
  Call call(k_xnNodeQueryAllocate, [] { return std::string(); });
  if (query == nullptr) return call.Return(StatusNullArgument);
  if (call.Scripted() != StatusOk) return call.Return(call.Scripted());
  *query = AllocateObject(S().queries);
  return call.Return(StatusOk, [&] { return Arg(*query); });
}

XnStatus xnNodeQuerySetCreationInfo(XnNodeQuery* query, const char* creationInfo) {
  return SetQueryText(k_xnNodeQuerySetCreationInfo, query, creationInfo);
}

XnStatus xnNodeQuerySetVendor(XnNodeQuery* query, const char* vendor) {
  return SetQueryText(k_xnNodeQuerySetVendor, query, vendor);
}

void xnNodeQueryFree(XnNodeQuery* query) { FreeObject(k_xnNodeQueryFree, S().queries, query); }

XnStatus xnEnumerationErrorsAllocate(XnEnumerationErrors** errors) {
  Call call(k_xnEnumerationErrorsAllocate, [] { return std::string(); });
  if (errors == nullptr) return call.Return(StatusNullArgument);
  if (call.Scripted() != StatusOk) return call.Return(call.Scripted());
  *errors = AllocateObject(S().errors);
  return call.Return(StatusOk, [&] { return Arg(*errors); });
}

XnStatus xnEnumerationErrorsToString(XnEnumerationErrors* errors, char* buffer, uint32_t size) {
  Call call(k_xnEnumerationErrorsToString, [&] { return Args(errors, size); });
  if (errors == nullptr || !LiveOrNull(k_xnEnumerationErrorsToString, S().errors, errors)) {
    return call.Return(StatusInvalidHandle);
  }
  if (buffer == nullptr) return call.Return(StatusNullArgument);
  if (size == 0) return call.Return(StatusBufferTooSmall);
  buffer[0] = '\0';
  if (call.Scripted() != StatusOk) return call.Return(call.Scripted());
  const std::string& text = S().enumerationErrorsText;
  // One byte is reserved for the terminator, and a text that does not fit is cut, not dropped. Ten
  // characters with size 8 leave the first seven in the buffer and return StatusBufferTooSmall;
  // seven characters with size 8 fit and return StatusOk.
  const size_t kept = std::min<size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), kept);
  buffer[kept] = '\0';
  return call.Return(kept < text.size() ? StatusBufferTooSmall : StatusOk,
                     [&] { return Quote(buffer); });
}

void xnEnumerationErrorsFree(XnEnumerationErrors* errors) {
  FreeObject(k_xnEnumerationErrorsFree, S().errors, errors);
}

XnStatus xnStartGeneratingAll(XnContextHandle context) {
  Call call(k_xnStartGeneratingAll, [&] { return Args(context); });
  if (!LiveContext(k_xnStartGeneratingAll, context)) return call.Return(StatusInvalidHandle);
  if (call.Scripted() != StatusOk) return call.Return(call.Scripted());
  // Affects the nodes that exist now. Device nodes and nodes without references are skipped, and
  // nodes created later have to be started on their own.
  for (XnNode& node : S().nodes) {
    if (node.context == context && node.refs > 0 && node.type != kNodeTypeDevice) {
      node.generating = true;
    }
  }
  return call.Return(StatusOk);
}

XnStatus xnStartGenerating(XnNodeHandle node) {
  return SetGenerating(k_xnStartGenerating, node, true);
}

XnStatus xnStopGenerating(XnNodeHandle node) {
  return SetGenerating(k_xnStopGenerating, node, false);
}

XnStatus xnWaitOneUpdateAll(XnContextHandle context, XnNodeHandle node) {
  Call call(k_xnWaitOneUpdateAll, [&] { return Args(context, node); });
  if (!LiveContext(k_xnWaitOneUpdateAll, context) || !LiveNode(k_xnWaitOneUpdateAll, node)) {
    return call.Return(StatusInvalidHandle);
  }
  if (!node->generating) return call.Return(StatusNotGenerating);
  State& s = S();
  // This is the result once the queued frames are used up. The last delivered frame then stays
  // current, and the frame id does not move.
  XnStatus status = StatusDeviceFailure;
  if (s.nextFrame < s.frames.size()) {
    // Makes the next queued frame current and leaves the previous one in the consumed slot, so the
    // vector keeps its size and no frame is copied. frameId goes up first with the first frame, so
    // that frame has id 1.
    std::swap(s.current, s.frames[s.nextFrame++]);
    ++s.frameId;
    status = s.current.waitStatus;
  } else if (++s.waitsPastScript >= kWaitsPastScriptLimit) {
    Die("xnWaitOneUpdateAll", "the frame script ended long ago; the loop does not end");
  }
  // The scripted status is applied after the frame has advanced. A wait that is scripted to fail
  // therefore still uses up a frame, and the next wait delivers the one after it.
  if (call.Scripted() != StatusOk) status = call.Scripted();
  return call.Return(status);
}

uint64_t xnGetTimestamp(XnNodeHandle node) {
  Call call(k_xnGetTimestamp, [&] { return Args(node); });
  // The time belongs to the current frame, not to the node: live nodes of every type report the
  // same value. A bad node gives 0.
  const uint64_t timestamp = LiveNode(k_xnGetTimestamp, node) ? S().current.timestamp : 0;
  call.Done([&] { return Arg(timestamp); });
  return timestamp;
}

XnStatus xnGetSceneMetaData(XnNodeHandle node, XnSceneMetaData* record) {
  Call call(k_xnGetSceneMetaData, [&] { return Args(node); });
  if (!LiveNode(k_xnGetSceneMetaData, node)) return call.Return(StatusInvalidHandle);
  if (record == nullptr) return call.Return(StatusNullArgument);
  // Only scene nodes have label data; a depth node gets StatusWrongNodeType. Up to this point and
  // on a scripted failure the caller's record is unchanged.
  if (node->type != kNodeTypeScene) return call.Return(StatusWrongNodeType);
  if (call.Scripted() != StatusOk) return call.Return(call.Scripted());
  const fake::Frame& frame = S().current;
  record->map.output.timestamp = frame.timestamp;
  record->map.output.frameId = S().frameId;
  // The size is in bytes, with two per label: a 640 by 480 map has 307200 labels and gives 614400.
  record->map.output.dataSize = static_cast<uint32_t>(frame.labels.size() * sizeof(uint16_t));
  record->map.xRes = frame.width;
  record->map.yRes = frame.height;
  // Points into the current frame without copying, so the caller must not free it. A frame without
  // labels gives null.
  record->labels = frame.labels.empty() ? nullptr : frame.labels.data();
  return call.Return(StatusOk, [&] { return Arg(frame.timestamp); });
}

XnStatus xnSetIntProperty(XnNodeHandle node, const char* name, uint64_t value) {
  Call call(k_xnSetIntProperty, [&] { return Args(node, name, value); });
  if (!LiveNode(k_xnSetIntProperty, node)) return call.Return(StatusInvalidHandle);
  if (name == nullptr) return call.Return(StatusNullArgument);
  if (call.Scripted() != StatusOk) return call.Return(call.Scripted());
  XnNode::IntProperty* property = node->FindIntProperty(name);
  if (property == nullptr) {
    // Room is needed only for a new name; setting a known property again reuses its slot. The name
    // must leave space for the terminator, so 63 characters fit. A ninth property or a longer name
    // aborts instead of being cut silently.
    if (node->intPropertyCount == node->intProperties.size() ||
        std::strlen(name) >= sizeof(property->name)) {
      Die("xnSetIntProperty", "more or longer properties than the fake has room for");
    }
    property = &node->intProperties[node->intPropertyCount++];
    std::snprintf(property->name, sizeof(property->name), "%s", name);
  }
  property->value = value;
  return call.Return(StatusOk);
}

XnPoint3D xnCreatePoint3D(float x, float y, float z) {
  Call call(k_xnCreatePoint3D, [&] { return Args(x, y, z); });
  call.Done();
  return XnPoint3D{x, y, z};
}

XnStatus xnOSDoesFileExist(const char* path, XnBool* exists) {
  Call call(k_xnOSDoesFileExist, [&] { return Args(path); });
  if (path == nullptr || exists == nullptr) return call.Return(StatusNullArgument);
  if (call.Scripted() != StatusOk) {
    *exists = 1;  // spoilt
    return call.Return(call.Scripted());
  }
  *exists = S().files.contains(std::string_view(path)) ? 1 : 0;
  return call.Return(StatusOk, [&] { return Arg(*exists); });
}

XnStatus xnOSReadIntFromINI(const char* file, const char* section, const char* key,
                            uint32_t* value) {
  Call call(k_xnOSReadIntFromINI, [&] { return Args(file, section, key); });
  if (file == nullptr || section == nullptr || key == nullptr || value == nullptr) {
    return call.Return(StatusNullArgument);
  }
  *value = kSpoiltInteger;
  // The steps run until one fails: the scripted status, then the file, the key and the key's own
  // status, and last the number's format. entry is read only after FindIni has succeeded.
  XnStatus status = call.Scripted();
  const IniEntry* entry = nullptr;
  if (status == StatusOk) status = FindIni(file, section, key, &entry);
  uint32_t parsed = 0;
  if (status == StatusOk) status = ParseUnsigned(entry->value, &parsed);
  if (status != StatusOk) return call.Return(status);
  *value = parsed;
  return call.Return(StatusOk, [&] { return Arg(parsed); });
}

XnStatus xnOSReadStringFromINI(const char* file, const char* section, const char* key, char* buffer,
                               uint32_t capacity) {
  Call call(k_xnOSReadStringFromINI, [&] { return Args(file, section, key, capacity); });
  if (file == nullptr || section == nullptr || key == nullptr || buffer == nullptr) {
    return call.Return(StatusNullArgument);
  }
  // Emptied before anything else can fail, so apart from a null argument an error leaves an empty
  // string behind.
  if (capacity > 0) buffer[0] = '\0';
  XnStatus status = call.Scripted();
  const IniEntry* entry = nullptr;
  if (status == StatusOk) status = FindIni(file, section, key, &entry);
  // The value must be shorter than the capacity to leave room for the terminator: seven characters
  // fit into 8 bytes, eight do not. A capacity of 0 always fails here, which is what permits the
  // unchecked copy below.
  if (status == StatusOk && entry->value.size() >= capacity) status = StatusBufferTooSmall;
  if (status != StatusOk) return call.Return(status);
  std::memcpy(buffer, entry->value.c_str(), entry->value.size() + 1);
  return call.Return(StatusOk, [&] { return Quote(buffer); });
}

XnStatus xnOSStrFormat(char* target, uint32_t capacity, uint32_t* written, const char* format,
                       ...) {
  Call call(k_xnOSStrFormat, [&] { return Args(capacity, format); });
  if (target == nullptr || format == nullptr) return call.Return(StatusNullArgument);
  if (call.Scripted() != StatusOk) {
    if (capacity > 0) target[0] = '\0';
    return call.Return(call.Scripted());
  }
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(target, capacity, format, args);
  va_end(args);
  if (length < 0) {
    if (capacity > 0) target[0] = '\0';
    return call.Return(StatusBadArgument);
  }
  // vsnprintf returns the length the full text would have, without the terminator. A result equal
  // to the capacity has therefore already lost its last character. The cut text is discarded, and
  // *written is set on success only.
  if (static_cast<uint32_t>(length) >= capacity) {
    if (capacity > 0) target[0] = '\0';
    return call.Return(StatusBufferTooSmall);
  }
  if (written != nullptr) *written = static_cast<uint32_t>(length);
  return call.Return(StatusOk, [&] { return Quote(target); });
}

void xnOSMemSet(void* target, uint8_t value, size_t size) {
  // The brace conversions pick one Arg overload exactly, also on platforms where size_t and
  // uint64_t are different types.
  Call call(k_xnOSMemSet, [&] { return Args(uint32_t{value}, uint64_t{size}); });
  std::memset(target, value, size);
  call.Done();
}

void* xnOSMallocAligned(size_t size, size_t alignment) {
  Call call(k_xnOSMallocAligned, [&] { return Args(uint64_t{size}, uint64_t{alignment}); });
  void* memory = nullptr;
  // posix_memalign fails for an alignment that is not a power of two and a multiple of the pointer
  // size. The caller then gets null, recorded as "null".
  if (posix_memalign(&memory, alignment, size) != 0) memory = nullptr;
  if (memory != nullptr && S().recording) S().allocationIds[memory] = ++S().allocations;
  call.Done([&] { return MemoryArg(memory); });
  return memory;
}

void xnOSFreeAligned(void* memory) {
  Call call(k_xnOSFreeAligned, [&] { return MemoryArg(memory); });
  // The arguments were printed above while the number was still known. Erasing it here keeps a
  // later allocation at the same address from being printed under the old number.
  S().allocationIds.erase(memory);
  std::free(memory);
  call.Done();
}

XnStatus xnOSCreateNamedMutex(XnMutexHandle* mutex, const char* name) {
  Call call(k_xnOSCreateNamedMutex, [&] { return Args(name); });
  if (mutex == nullptr || name == nullptr) return call.Return(StatusNullArgument);
  if (call.Scripted() != StatusOk) return call.Return(call.Scripted());
  XnMutex& created = S().mutexes.emplace_back();
  // The name appears in the recorded call only. Two creations with the same name give two mutexes,
  // each with its own depth and release count.
  created = {static_cast<int>(S().mutexes.size()), true, 0, 0};
  *mutex = &created;
  return call.Return(StatusOk, [&] { return Arg(*mutex); });
}

XnStatus xnOSLockMutex(XnMutexHandle mutex, uint32_t timeoutMs) {
  Call call(k_xnOSLockMutex, [&] { return Args(mutex, timeoutMs); });
  if (!OpenMutex(k_xnOSLockMutex, mutex)) return call.Return(StatusInvalidHandle);
  if (call.Scripted() != StatusOk) return call.Return(call.Scripted());
  // The lock is granted at once, also when it is already held, and the timeout is merely recorded.
  // A test that wants a lock to fail scripts the status, which leaves the depth unchanged.
  S().maxMutexDepth = std::max(S().maxMutexDepth, ++mutex->depth);
  return call.Return(StatusOk);
}

// Both unlocks; only `op` counts the release that frees the mutex.
static XnStatus UnlockMutex(Op op, XnMutexHandle mutex) {
  Call call(op, [&] { return Args(mutex); });
  if (!OpenMutex(op, mutex)) return call.Return(StatusInvalidHandle);
  // Checked before the scripted status, so an unlock without a lock is noted even where the call
  // is scripted to fail.
  if (mutex->depth == 0) {
    Misuse(op, Arg(mutex), "unlock of a mutex not held");
    return call.Return(StatusOsMutexNotOwner);
  }
  if (call.Scripted() != StatusOk) return call.Return(call.Scripted());
  // Two locks and two plain unlocks raise releaseCount by 1, at the second unlock. If the unlock
  // that reaches depth 0 is the quiet one, the count stays and xnOSWaitMutexRelease does not see
  // the release.
  if (--mutex->depth == 0 && op == k_xnOSUnLockMutex) ++mutex->releaseCount;
  return call.Return(StatusOk);
}

XnStatus xnOSUnLockMutex(XnMutexHandle mutex) { return UnlockMutex(k_xnOSUnLockMutex, mutex); }

XnStatus xnOSUnLockMutexQuietly(XnMutexHandle mutex) {
  return UnlockMutex(k_xnOSUnLockMutexQuietly, mutex);
}

XnStatus xnOSCloseMutex(XnMutexHandle* mutex) {
  Call call(k_xnOSCloseMutex, [&] { return mutex == nullptr ? "null" : Args(*mutex); });
  if (mutex == nullptr) return call.Return(StatusNullArgument);
  if (!OpenMutex(k_xnOSCloseMutex, *mutex)) return call.Return(StatusInvalidHandle);
  if (call.Scripted() != StatusOk) return call.Return(call.Scripted());
  // Closing a held mutex frees it, which counts as one release whatever the depth was. The
  // caller's handle is set to null on success; the object remains in State, marked as closed.
  if ((*mutex)->depth > 0) ++(*mutex)->releaseCount;
  (*mutex)->depth = 0;
  (*mutex)->open = false;
  *mutex = nullptr;
  return call.Return(StatusOk);
}

XnStatus xnOSGetMutexReleaseCount(XnMutexHandle mutex, uint32_t* count) {
  Call call(k_xnOSGetMutexReleaseCount, [&] { return Args(mutex); });
  if (!OpenMutex(k_xnOSGetMutexReleaseCount, mutex)) return call.Return(StatusInvalidHandle);
  if (count == nullptr) return call.Return(StatusNullArgument);
  if (call.Scripted() != StatusOk) return call.Return(call.Scripted());
  *count = mutex->releaseCount;
  return call.Return(StatusOk, [&] { return Arg(*count); });
}

// One thread only: a release can only have happened already.
XnStatus xnOSWaitMutexRelease(XnMutexHandle mutex, uint32_t seen, uint32_t timeoutMs) {
  Call call(k_xnOSWaitMutexRelease, [&] { return Args(mutex, seen, timeoutMs); });
  if (!OpenMutex(k_xnOSWaitMutexRelease, mutex)) return call.Return(StatusInvalidHandle);
  if (call.Scripted() != StatusOk) return call.Return(call.Scripted());
  // seen is a count read earlier through xnOSGetMutexReleaseCount. With seen 3, a count of 4
  // returns StatusOk and a count of 3 returns the timeout status at once. The comparison comes
  // after the before hook, so BeforeCall can act out a release that happens during the wait.
  return call.Return(mutex->releaseCount != seen ? StatusOk : StatusOsMutexWaitTimeout);
}

// One thread only: a change can only have happened already.
XnStatus xnOSWaitWordChange(const uint32_t* word, uint32_t seen, uint32_t timeoutMs) {
  Call call(k_xnOSWaitWordChange, [&] { return Args(seen, timeoutMs); });
  if (word == nullptr) return call.Return(StatusNullArgument);
  if (call.Scripted() != StatusOk) return call.Return(call.Scripted());
  return call.Return(*word != seen ? StatusOk : StatusOsMutexWaitTimeout);
}

XnStatus xnOSWaitWordChangeUntil(const uint32_t* word, uint32_t seen, uint64_t deadlineUs) {
  Call call(k_xnOSWaitWordChangeUntil, [&] { return Args(seen, deadlineUs); });
  if (word == nullptr) return call.Return(StatusNullArgument);
  if (call.Scripted() != StatusOk) return call.Return(call.Scripted());
  // The deadline is recorded but not compared with the fake clock; an unchanged word times out
  // immediately, and the clock does not advance.
  return call.Return(*word != seen ? StatusOk : StatusOsMutexWaitTimeout);
}

XnStatus xnOSWakeWordWaiters(const uint32_t* word) {
  Call call(k_xnOSWakeWordWaiters, [&] { return std::string(); });
  if (word == nullptr) return call.Return(StatusNullArgument);
  if (call.Scripted() != StatusOk) return call.Return(call.Scripted());
  // Nobody can be waiting, as the waits return at once. The call matters for its record and its
  // scripted status.
  return call.Return(StatusOk);
}

uint64_t xnOSGetMonotonicMicroseconds() {
  Call call(k_xnOSGetMonotonicMicroseconds, [&] { return std::string(); });
  call.Done();
  // Read after the hooks have run, so both a before and an after hook can set the time that this
  // very call returns. The clock moves only when a test sets it.
  return S().monotonicMicroseconds;
}

uint32_t xnOSGetProcessId() {
  Call call(k_xnOSGetProcessId, [&] { return std::string(); });
  call.Done();
  return fake::kProcessId;
}

XnStatus xnOSCreateSharedMemory(const char* name, uint32_t size, uint32_t accessFlags,
                                XnSharedMemoryHandle* handle) {
  Call call(k_xnOSCreateSharedMemory, [&] { return Args(name, size, accessFlags); });
  if (name == nullptr || handle == nullptr) return call.Return(StatusNullArgument);
  if (call.Scripted() != StatusOk) return call.Return(call.Scripted());
  // The first creation of a name makes the block, filled with zeros. Later ones with the same size
  // open it with its present content, and a different size is refused without giving out a handle.
  auto [block, inserted] = S().blocks.try_emplace(name);
  if (inserted) {
    // Rounds up to whole words: 12 bytes need (12 + 7) / 8 = 2 words, 16 bytes needs 2 as well,
    // and 17 needs 3.
    block->second.words.assign((size + 7) / 8, 0);
    block->second.size = size;
  } else if (block->second.size != size) {
    return call.Return(StatusOsSharedMemoryWrongLayout);
  }
  XnSharedMemory& created = S().memories.emplace_back();
  created = {static_cast<int>(S().memories.size()), name, true};
  *handle = &created;
  return call.Return(StatusOk, [&] { return Arg(*handle); });
}

XnStatus xnOSSharedMemoryGetAddress(XnSharedMemoryHandle handle, void** address) {
  Call call(k_xnOSSharedMemoryGetAddress, [&] { return Args(handle); });
  if (!OpenMemory(k_xnOSSharedMemoryGetAddress, handle)) return call.Return(StatusInvalidHandle);
  if (address == nullptr) return call.Return(StatusNullArgument);
  if (call.Scripted() != StatusOk) return call.Return(call.Scripted());
  *address = S().blocks.find(handle->name)->second.words.data();
  return call.Return(StatusOk);
}

XnStatus xnOSCloseSharedMemory(XnSharedMemoryHandle handle) {
  Call call(k_xnOSCloseSharedMemory, [&] { return Args(handle); });
  if (!OpenMemory(k_xnOSCloseSharedMemory, handle)) return call.Return(StatusInvalidHandle);
  if (call.Scripted() != StatusOk) return call.Return(call.Scripted());
  // Closes this handle and nothing more. The block keeps its content for other handles, for
  // reopening and for the test's SharedMemory().
  handle->open = false;
  return call.Return(StatusOk);
}

XnStatus xnLogInitSystem() {
  Call call(k_xnLogInitSystem, [] { return std::string(); });
  return call.Return(call.Scripted());
}

XnStatus xnLogSetFileOutput(XnBool toFile) {
  Call call(k_xnLogSetFileOutput, [&] { return Args(toFile); });
  return call.Return(call.Scripted());
}

XnStatus xnLogSetMaskMinSeverity(const char* mask, XnLogSeverity minSeverity) {
  Call call(k_xnLogSetMaskMinSeverity, [&] { return Args(mask, minSeverity); });
  if (mask == nullptr) return call.Return(StatusNullArgument);
  return call.Return(call.Scripted());
}

void xnLogWrite(const char* mask, XnLogSeverity severity, const char* file, uint32_t line,
                const char* format, ...) {
  std::string text;
  // Formatting is skipped while recording is off, since the text serves only the record. A null
  // format gives an empty text.
  if (S().recording && format != nullptr) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf measures and uses up args, so the second pass needs a copy made
    // beforehand.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length > 0) {
      // vsnprintf also writes a terminator, so the string gets one character more for the call and
      // is trimmed to the measured length afterwards.
      text.resize(static_cast<size_t>(length) + 1);
      std::vsnprintf(text.data(), text.size(), format, again);
      text.resize(static_cast<size_t>(length));
    }
    va_end(again);
  }
  Call call(k_xnLogWrite, [&] { return Args(mask, severity, text.c_str()); });
  if (S().recording) {
    S().log.push_back({mask == nullptr ? "" : mask, severity, file == nullptr ? "" : file, line,
                       text, format == nullptr ? "" : format});
  }
  call.Done();
}

XnStatus xnLogClose() {
  Call call(k_xnLogClose, [] { return std::string(); });
  return call.Return(call.Scripted());
}

}  // extern "C"

// ================================================================ the test's side
namespace fake {

std::string CallRecord::Text() const { return name + "(" + args + ")"; }

FakeFramework& Fake() {
  static FakeFramework framework;
  return framework;
}

// Puts everything back to its defaults, with recording on and call numbers starting at 1 again.
// Handles and shared memory addresses from before must not be used afterwards. Memory from
// xnOSMallocAligned is not freed by this.
void FakeFramework::Reset() { S() = State(); }

const std::vector<CallRecord>& FakeFramework::Calls() const { return S().calls; }

std::vector<std::string> FakeFramework::CallNames() const {
  std::vector<std::string> names;
  for (const CallRecord& call : S().calls) names.push_back(call.name);
  return names;
}

std::vector<std::string> FakeFramework::CallTexts() const {
  std::vector<std::string> texts;
  for (const CallRecord& call : S().calls) texts.push_back(call.Text());
  return texts;
}

std::vector<std::string> FakeFramework::CallTextsOf(
    std::initializer_list<std::string_view> names) const {
  // The results are not needed; the lookup aborts on a misspelt name, which would otherwise just
  // match no calls.
  for (const std::string_view name : names) FindOp(name);
  std::vector<std::string> texts;
  for (const CallRecord& call : S().calls) {
    for (const std::string_view name : names) {
      if (call.name == name) texts.push_back(call.Text());
    }
  }
  return texts;
}

int FakeFramework::CallCount(std::string_view name) const {
  // Comes from the script's counter, not from the records, so calls made with recording off or
  // removed by ClearCalls are included.
  return S().scripts[FindOp(name)].count;
}

// Removes the records but not the counters or scripts. After three xnInit calls and a ClearCalls,
// the next xnInit is still call 4 for ReturnOnCall and the hooks.
void FakeFramework::ClearCalls() { S().calls.clear(); }

void FakeFramework::SetRecording(bool on) { S().recording = on; }

void FakeFramework::ReturnAlways(std::string_view op, XnStatus status) {
  // StatusOk switches an earlier setting off again. Statuses set for single calls with
  // ReturnOnCall keep their precedence.
  S().scripts[FindScriptableOp(op)].always = status;
}

void FakeFramework::ReturnOnCall(std::string_view op, int n, XnStatus status) {
  S().scripts[FindScriptableOp(op)].nth[n] = status;
}

void FakeFramework::BeforeCall(std::string_view op, int n, std::function<void()> action) {
  // Hooks are allowed for every operation in the list, also those without a status. A second
  // action for the same call number replaces the first.
  S().scripts[FindOp(op)].before[n] = std::move(action);
}

void FakeFramework::AfterCall(std::string_view op, int n, std::function<void()> action) {
  S().scripts[FindOp(op)].after[n] = std::move(action);
}

std::string FakeFramework::Id(XnContextHandle context) const { return Arg(context); }
std::string FakeFramework::Id(XnNodeHandle node) const { return Arg(node); }
std::string FakeFramework::Id(XnCallbackHandle registration) const { return Arg(registration); }
std::string FakeFramework::Id(XnMutexHandle mutex) const { return Arg(mutex); }
std::string FakeFramework::Id(XnSharedMemoryHandle memory) const { return Arg(memory); }

const std::vector<std::string>& FakeFramework::Misuses() const { return S().misuses; }

int FakeFramework::ContextRefs(XnContextHandle context) const {
  // An unknown or null handle gives 0, the same answer as a context whose references are gone.
  return Known(S().contexts, context) ? context->refs : 0;
}

bool FakeFramework::IsShutDown(XnContextHandle context) const {
  return Known(S().contexts, context) && context->shutDown;
}

std::vector<Registration> FakeFramework::Registrations(XnContextHandle context) const {
  std::vector<Registration> active;
  for (XnCallbackRecord& registration : S().registrations) {
    if (registration.context == context && registration.active) {
      active.push_back({&registration, registration.handler, registration.cookie});
    }
  }
  return active;
}

bool FakeFramework::IsRegistered(XnContextHandle context, const void* cookie) const {
  for (const Registration& registration : Registrations(context)) {
    if (registration.cookie == cookie) return true;
  }
  return false;
}

void FakeFramework::ShutDownContext(XnContextHandle context) {
  if (!Known(S().contexts, context)) Die("ShutDownContext", "unknown context");
  // Acts out a shutdown while references are still held. refs is unchanged, so handlers may go on
  // using the context without a misuse being noted.
  RunShutdown(context);
}

std::vector<XnNodeHandle> FakeFramework::Nodes() const {
  std::vector<XnNodeHandle> nodes;
  for (XnNode& node : S().nodes) nodes.push_back(&node);
  return nodes;
}

XnNodeHandle FakeFramework::LastNode(XnProductionNodeType type) const {
  XnNodeHandle last = nullptr;
  for (XnNode& node : S().nodes) {
    // Nodes are in order of creation and the loop does not stop at a match, so the newest of the
    // type wins, even if it has been released.
    if (node.type == type) last = &node;
  }
  return last;
}

XnProductionNodeType FakeFramework::NodeType(XnNodeHandle node) const {
  return Known(S().nodes, node) ? node->type : 0;
}

XnContextHandle FakeFramework::ContextOf(XnNodeHandle node) const {
  return Known(S().nodes, node) ? node->context : nullptr;
}

int FakeFramework::NodeRefs(XnNodeHandle node) const {
  return Known(S().nodes, node) ? node->refs : 0;
}

bool FakeFramework::IsGenerating(XnNodeHandle node) const {
  return Known(S().nodes, node) && node->generating;
}

std::optional<uint64_t> FakeFramework::IntProperty(XnNodeHandle node, std::string_view name) const {
  if (!Known(S().nodes, node)) return std::nullopt;
  const XnNode::IntProperty* property = node->FindIntProperty(name);
  if (property == nullptr) return std::nullopt;
  return property->value;
}

// Adds up the references of contexts and nodes. It is 0 when the code under test has given back
// everything it took; queries, errors objects, mutexes and shared memories have their own
// counters.
int FakeFramework::LiveReferences() const {
  int refs = 0;
  for (const XnContext& context : S().contexts) refs += context.refs;
  for (const XnNode& node : S().nodes) refs += node.refs;
  return refs;
}

int FakeFramework::LiveQueries() const {
  int live = 0;
  for (const XnNodeQuery& query : S().queries) live += query.live ? 1 : 0;
  return live;
}

int FakeFramework::LiveEnumerationErrors() const {
  int live = 0;
  for (const XnEnumerationErrors& errors : S().errors) live += errors.live ? 1 : 0;
  return live;
}

void FakeFramework::SetEnumerationErrorsText(std::string text) {
  S().enumerationErrorsText = std::move(text);
}

int FakeFramework::MutexDepth(XnMutexHandle mutex) const {
  return Known(S().mutexes, mutex) ? mutex->depth : 0;
}

int FakeFramework::MaxMutexDepth() const { return S().maxMutexDepth; }

int FakeFramework::OpenMutexes() const {
  int open = 0;
  for (const XnMutex& mutex : S().mutexes) open += mutex.open ? 1 : 0;
  return open;
}

// Gives the test the same bytes that xnOSSharedMemoryGetAddress hands out, without recording a
// call. Writing to them acts out another process. Null means that no block of this name has been
// created.
void* FakeFramework::SharedMemory(std::string_view name) const {
  const auto it = S().blocks.find(name);
  return it == S().blocks.end() ? nullptr : it->second.words.data();
}

uint32_t FakeFramework::SharedMemorySize(std::string_view name) const {
  const auto it = S().blocks.find(name);
  return it == S().blocks.end() ? 0 : it->second.size;
}

int FakeFramework::OpenSharedMemories() const {
  int open = 0;
  for (const XnSharedMemory& memory : S().memories) open += memory.open ? 1 : 0;
  return open;
}

void FakeFramework::QueueFrame(Frame frame) {
  // The product is computed in size_t, so large sides do not wrap in 32 bits. Refusing a mismatch
  // here keeps readers of the frame's metadata inside the labels.
  if (frame.labels.size() != size_t{frame.width} * frame.height) {
    Die("QueueFrame", "labels must be width * height");
  }
  S().frames.push_back(std::move(frame));
}

size_t FakeFramework::FramesLeft() const { return S().frames.size() - S().nextFrame; }

uint64_t FakeFramework::CurrentTimestamp() const { return S().current.timestamp; }

void FakeFramework::SetMonotonicMicroseconds(uint64_t microseconds) {
  S().monotonicMicroseconds = microseconds;
}

const std::vector<LogRecord>& FakeFramework::LogRecords() const { return S().log; }

std::vector<std::string> FakeFramework::LogTexts() const {
  std::vector<std::string> texts;
  for (const LogRecord& record : S().log) {
    texts.push_back(std::to_string(record.severity) + " " + record.text);
  }
  return texts;
}

// An existing file keeps its keys; a new one starts empty, so it exists while reads from it give
// StatusOsIniKeyNotFound.
void FakeFramework::AddFile(std::string path) { S().files.try_emplace(std::move(path)); }

void FakeFramework::SetIni(std::string path, std::string section, std::string key,
                           std::string value) {
  // Creates the file and the key as needed. Only the value changes, so a status set earlier by
  // SetIniStatus still applies, and the two may be called in either order.
  S().files[std::move(path)][{std::move(section), std::move(key)}].value = std::move(value);
}

void FakeFramework::SetIniStatus(std::string path, std::string section, std::string key,
                                 XnStatus status) {
  S().files[std::move(path)][{std::move(section), std::move(key)}].status = status;
}

}  // namespace fake
