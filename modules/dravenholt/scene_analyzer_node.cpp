/*
 * Guards a SceneAnalyzer behind status codes: arguments and state are checked here, and only then
 * are frames or seed points passed on. Starting and stopping merely flip a flag that Update tests,
 * so properties can be set in either state. Seeds taken from the shared block wait in the analyzer
 * until a frame is analysed or they are cancelled.
 */
#include "modules/dravenholt/scene_analyzer_node.h"

#include <array>
#include <cstring>

#include "modules/dravenholt/scene_block_reader.h"

namespace dravenholt {

namespace {

constexpr char kUseServer[] = "UseServer";
constexpr char kInitFromSM[] = "InitFromSM";

}  // namespace

XnStatus SceneAnalyzerNode::Start() {
  generating_ = true;
  return StatusOk;
}

XnStatus SceneAnalyzerNode::Stop() {
  generating_ = false;
  return StatusOk;
}

XnStatus SceneAnalyzerNode::Update(const ModuleDepthFrame& depth, ModuleLabelFrame* labels) {
  if (labels == nullptr) return StatusNullArgument;
  if (!generating_) return StatusNotGenerating;
  // Checked before the analyzer runs because Analyze reports no errors and restarts its model when
  // size or intrinsics change.
  if (depth.depth == nullptr || depth.width == 0 || depth.height == 0 ||
      !CameraModel::Describes(depth.intrinsics, depth.width, depth.height)) {
    return StatusBadArgument;
  }
  // Hands out the analyzer's own map without copying it.
  labels->labels = analyzer_.Analyze(depth.width, depth.height, depth.depth, depth.intrinsics);
  labels->width = depth.width;
  labels->height = depth.height;
  return StatusOk;
}

XnStatus SceneAnalyzerNode::SetIntProperty(const char* name, uint64_t value) {
  if (name == nullptr) return StatusNullArgument;
  if (std::strcmp(name, kUseServer) == 0) {
    // Accepting 0 stores nothing, as there is no other mode to switch from.
    return value == 0 ? StatusOk : StatusBadPropertyValue;
  }
  if (std::strcmp(name, kInitFromSM) == 0) {
    if (value == 0) {
      analyzer_.CancelSeed();
      return StatusOk;
    }
    return value == 1 ? InitFromSharedBlock() : StatusBadPropertyValue;
  }
  return StatusUnknownProperty;
}

XnStatus SceneAnalyzerNode::InitFromSharedBlock() {
  BlockPoints block;
  const XnStatus status = ReadBlockPoints(connectionString_.c_str(), &block);
  // Returning before the analyzer is touched leaves seeds from an earlier call pending.
  if (status != StatusOk) return status;
  // A count the block cannot hold means its points cannot be trusted either.
  if (block.pointCount > kScenePointsCapacity) return StatusOk;
  std::array<SeedPoint, kScenePointsCapacity> seeds;
  // Order matters, as a point's index decides its label. Only the first pointCount entries are
  // filled, and the span below covers just those.
  for (uint32_t i = 0; i < block.pointCount; ++i) {
    seeds[i] = {block.points[i].x, block.points[i].y};
  }
  analyzer_.Seed({seeds.data(), block.pointCount});
  return StatusOk;
}

}  // namespace dravenholt
