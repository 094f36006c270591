// What a loadable module implements and how the platform finds it: a shared
// object exporting one entry point that describes the module's vendor, the
// node types it provides and their operations. A module calls only what
// framework/telvaro.h declares.
#pragma once

#include <cstdint>

#include "framework/telvaro.h"

extern "C" {

constexpr uint32_t kModuleApiVersion = 3;
// Name of the one symbol a module exports.
#define TELVARO_MODULE_ENTRY_POINT "TelvaroModuleEntry"

// One depth frame as the platform hands it to a module; valid for the call.
struct ModuleDepthFrame {
  uint64_t timestamp;  // microseconds, the depth generator's clock
  uint32_t frameId;
  uint32_t width;
  uint32_t height;
  const uint16_t* depth;  // width * height millimetres, 0 = invalid
  XnDepthIntrinsics intrinsics;  // of the sensor that took the frame
};

// A module's label map; `labels` is owned by the node and stays readable
// until the node's next update.
struct ModuleLabelFrame {
  uint32_t width;
  uint32_t height;
  const uint16_t* labels;  // width * height, 0 = no user, 1..9 users
};

// The operations of a scene-analyzer node. Every call receives the
// instance that `create` made. The platform never runs two calls on one
// instance at once. `update` runs inside xnWaitOneUpdateAll without the
// platform's process-wide lock, so it may call the framework (open shared
// memory, lock a named mutex) without stalling other threads; it must not call
// the node operations of its own context (start, stop, properties, waits),
// which wait for it. The other calls run while the platform holds its lock:
// they must return promptly and must not call the framework.
struct ModuleSceneAnalyzerOps {
  // Creates an instance for the device opened with `connectionString`.
  XnStatus (*create)(const char* connectionString, void** instance);
  void (*destroy)(void* instance);
  XnStatus (*start)(void* instance);
  XnStatus (*stop)(void* instance);
  // Called once per depth frame while the node generates.
  XnStatus (*update)(void* instance, const ModuleDepthFrame* depth, ModuleLabelFrame* labels);
  // StatusUnknownProperty for a name the node does not know,
  // StatusBadPropertyValue for a value it refuses (nothing changes then).
  XnStatus (*setIntProperty)(void* instance, const char* name, uint64_t value);
};

// One frame a device module delivers into buffers the platform owns.
struct ModuleDeviceFrame {
  uint64_t timestamp;  // microseconds on the shared clock (CLOCK_MONOTONIC based)
  uint32_t frameId;
  uint16_t* depth;  // xRes * yRes millimetres to write, 0 = no depth
  uint16_t* truth;  // xRes * yRes truth values to write; null when the device has no truth
};

// The operations of a sensor that a module opens. The platform calls `read` from the thread
// that waits on the depth generator, without its lock; the others with it held, so they must
// return promptly (they may call the framework: the lock is re-entrant for that thread).
struct ModuleDeviceOps {
  // The connection strings the module opens begin with this, e.g. "file:".
  const char* scheme;
  // Opens the sensor; on failure a NUL-terminated message of at most errorSize bytes in
  // `error`, which says what is wrong with the string or the sensor.
  XnStatus (*open)(const char* connectionString, void** instance, char* error,
                   uint32_t errorSize);
  void (*close)(void* instance);
  // The intrinsics of every frame; *hasTruth is 1 when frames carry ground truth.
  void (*describe)(void* instance, XnDepthIntrinsics* intrinsics, uint32_t* hasTruth);
  // Blocks until the next frame is due and writes it. StatusEndOfStream when the source has
  // no more frames (and on every later call); another error status for a failed frame.
  XnStatus (*read)(void* instance, ModuleDeviceFrame* frame);
};

constexpr uint32_t kModuleProvidesSceneAnalyzer = 1u << 0;
constexpr uint32_t kModuleProvidesDevice = 1u << 1;

struct ModuleDescription {
  uint32_t apiVersion;  // kModuleApiVersion of the module's build
  const char* vendor;   // matched against a query's vendor, exactly
  const char* name;
  uint32_t provides;  // kModuleProvides* bits
  ModuleSceneAnalyzerOps sceneAnalyzer;
  ModuleDeviceOps device;
};

// The entry point's type; the description lives as long as the module is loaded.
using ModuleEntryPoint = const ModuleDescription* (*)();

}  // extern "C"
