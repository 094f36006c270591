// What a loadable module implements and how the platform finds it: a shared
// object exporting one entry point that describes the module's vendor, the
// node types it provides and the node operations.
#pragma once

#include <cstdint>

#include "framework/telvaro.h"

extern "C" {

constexpr uint32_t kModuleApiVersion = 2;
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
// instance that `create` made. All calls come from the thread that drives
// the context.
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

constexpr uint32_t kModuleProvidesSceneAnalyzer = 1u << 0;

struct ModuleDescription {
  uint32_t apiVersion;  // kModuleApiVersion of the module's build
  const char* vendor;   // matched against a query's vendor, exactly
  const char* name;
  uint32_t provides;  // kModuleProvides* bits
  ModuleSceneAnalyzerOps sceneAnalyzer;
};

// The entry point's type; the description lives as long as the module is loaded.
using ModuleEntryPoint = const ModuleDescription* (*)();

}  // extern "C"
