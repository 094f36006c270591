// SceneSideObject: naming, opening and checking the side object.
#include "shared/scene_side_object.h"

#include "shared/name_format.h"

namespace {

constexpr auto kSideNameFormat = MakeNameFormat(kSideNameSuffix);

// A zero magic is accepted because a new object is all zero until its first write; otherwise magic
// and version must both match.
bool KnownLayout(const SceneSideBlock& side) {
  return side.magic == 0 || (side.magic == kSideBlockMagic &&
                             side.layoutVersion == kSideBlockLayoutVersion);
}

}  // namespace

SceneSideObject::~SceneSideObject() {
  if (handle_ != nullptr) xnOSCloseSharedMemory(handle_);
}

XnStatus SceneSideObject::Open(const char* baseName) {
  if (handle_ != nullptr) return StatusBadArgument;
  uint32_t written = 0;
  XnStatus status = xnOSStrFormat(name, kSharedNameCapacity, &written, kSideNameFormat.text, baseName);
  if (status != StatusOk) return status;
  // The handle stays local until the mapping and layout are accepted, so a failure closes it here,
  // leaves handle_ and side null, and lets Open be called again.
  XnSharedMemoryHandle handle = nullptr;
  status = xnOSCreateSharedMemory(name, kSceneSideBlockSize, kOsAccessRead | kOsAccessWrite, &handle);
  if (status != StatusOk) return status;
  void* address = nullptr;
  status = xnOSSharedMemoryGetAddress(handle, &address);
  // The status is tested first, so the address is read only after a successful lookup.
  if (status == StatusOk && !KnownLayout(*static_cast<const SceneSideBlock*>(address))) {
    status = StatusOsSharedMemoryWrongLayout;
  }
  if (status != StatusOk) {
    xnOSCloseSharedMemory(handle);
    return status;
  }
  handle_ = handle;
  side = static_cast<SceneSideBlock*>(address);
  return StatusOk;
}
