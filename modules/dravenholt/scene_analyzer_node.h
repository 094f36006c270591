// One scene-analyzer node of the module: the framework's view of a
// SceneAnalyzer, with its generating state and integer properties.
#pragma once

#include <cstdint>
#include <string>

#include "framework/telvaro.h"
#include "modules/dravenholt/scene_analyzer.h"
#include "platform/module_api.h"

namespace dravenholt {

// Properties:
//   "UseServer"  0: analyse in this process (the only mode); any other value
//                StatusBadPropertyValue.
//   "InitFromSM" 1: read the points of the shared block of this node's sensor
//                and seed the next analysed frame with them (the user under
//                point i gets label i + 1). The status of a failed block access
//                is returned and nothing changes; a block whose pointCount
//                exceeds kScenePointsCapacity seeds nothing. 0 withdraws seeds
//                not yet used; any other value StatusBadPropertyValue.
// Any other name: StatusUnknownProperty.
class SceneAnalyzerNode {
 public:
  // `connectionString` names the sensor and so its shared block.
  explicit SceneAnalyzerNode(std::string connectionString)
      : connectionString_(std::move(connectionString)) {}

  // A stopped node keeps its model and continues from it when started again.
  XnStatus Start();
  XnStatus Stop();

  // Analyses one depth frame; `labels` then refers to the node's map of the
  // frame's size, readable until the next Update. StatusNotGenerating while
  // stopped, StatusBadArgument for an empty frame, no depth or intrinsics that
  // do not describe the frame; `labels` is untouched then.
  XnStatus Update(const ModuleDepthFrame& depth, ModuleLabelFrame* labels);

  XnStatus SetIntProperty(const char* name, uint64_t value);

 private:
  XnStatus InitFromSharedBlock();

  std::string connectionString_;
  SceneAnalyzer analyzer_;
  bool generating_ = false;
};

}  // namespace dravenholt
