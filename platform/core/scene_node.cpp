// The scene analyzer node and its creation from a module.
#include "platform/core/scene_node.h"

#include "platform/core/module_loader.h"

namespace telvaro {
namespace {

// Makes a module's scene analysis a node of a context. CreateSceneAnalyzer needs the context's
// depth generator, tries the modules in order and wraps the first instance made in a SceneNode.
// Start, stop and property calls then go straight to the module's operations; they need no null
// checks because a module lacking one of the six is refused at creation. Results arrive through
// TakeLabels and leave through xnGetSceneMetaData, which holds CoreMutex while it copies them out.
bool HasAllOperations(const ModuleSceneAnalyzerOps& ops) {
  return ops.create != nullptr && ops.destroy != nullptr && ops.start != nullptr &&
         ops.stop != nullptr && ops.update != nullptr && ops.setIntProperty != nullptr;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

// The instance's deleter is its own copy of the destroy pointer, so a share of the instance held
// by a running update can outlive the node.
SceneNode::SceneNode(std::shared_ptr<Context> context, std::shared_ptr<DepthNode> input,
                     const ModuleSceneAnalyzerOps& ops, void* instance)
    : Node(kNodeTypeScene, std::move(context)),
      input_(std::move(input)),
      ops_(ops),
      instance_(instance, ops.destroy) {}

XnStatus SceneNode::StartGenerating() {
  // The module is started only once, but the input is asked on each call, so a repeated call
  // reaches an input that failed to start or was stopped since.
  if (!generating_) {
    const XnStatus status = ops_.start(instance_.get());
    if (status != StatusOk) return status;
    generating_ = true;
  }
  return input_->StartGenerating();
}

XnStatus SceneNode::StopGenerating() {
  if (!generating_) return StatusOk;
  // Cleared before the module is called: even if its stop fails, the node counts as stopped and a
  // second call returns StatusOk. The input keeps running.
  generating_ = false;
  return ops_.stop(instance_.get());
}

XnStatus SceneNode::SetIntProperty(const char* name, uint64_t value) {
  return ops_.setIntProperty(instance_.get(), name, value);
}

// Clearing hasFrame_ also keeps FillMetaData from handing out labels of the destroyed instance.
// Calls by handle no longer get here, as FindLiveNode refuses a dead node.
void SceneNode::Die() {
  generating_ = false;
  hasFrame_ = false;
  instance_.reset();
  input_.reset();
}

void SceneNode::TakeLabels(const ModuleDepthFrame& frame, const ModuleLabelFrame& labels) {
  labels_ = labels;
  // Time and frame id come from the depth frame that was analysed, so a caller can match the
  // labels to it.
  timestamp_ = frame.timestamp;
  frameId_ = frame.frameId;
  hasFrame_ = true;
}

XnStatus SceneNode::FillMetaData(XnSceneMetaData* record) const {
  if (!hasFrame_) return StatusNoNewData;
  record->map.output.timestamp = timestamp_;
  record->map.output.frameId = frameId_;
  // Two bytes per label: 640 x 480 gives 614400. The product is formed in 64 bits and narrowed
  // last.
  record->map.output.dataSize =
      static_cast<uint32_t>(uint64_t{labels_.width} * labels_.height * sizeof(uint16_t));
  record->map.xRes = labels_.width;
  record->map.yRes = labels_.height;
  record->labels = labels_.labels;
  return StatusOk;
}

XnStatus CreateSceneAnalyzer(const std::shared_ptr<Context>& context, const NodeQuery* query,
                             EnumerationErrors* errors, std::shared_ptr<Node>* node) {
  // A null query and an empty vendor mean the same: any vendor will do.
  const std::string vendor = query != nullptr ? query->vendor : std::string();
  const std::string wanted =
      vendor.empty() ? "scene analyzer" : "scene analyzer of vendor " + Quoted(vendor);
  const std::shared_ptr<Node> input = context->FindNode(kNodeTypeDepth);
  // Checked before any module is loaded, because create needs the connection of the input's
  // device.
  if (input == nullptr) {
    AddError(errors, wanted + ": the context has no depth generator (create one first)");
    return StatusNoNodePresent;
  }
  const auto depth = std::static_pointer_cast<DepthNode>(input);
  const std::vector<std::string> folders = ModuleFolders();
  // All folders are loaded before the first candidate is tried, so lines about skipped files
  // precede those about refused modules.
  for (const LoadedModule& module : LoadModules(folders, errors)) {
    const ModuleDescription& description = *module.description;
    const std::string subject =
        "module " + Quoted(module.path) + " (vendor " + Quoted(description.vendor) + "): ";
    if (!vendor.empty() && vendor != description.vendor) {
      AddError(errors, subject + "not of vendor " + Quoted(vendor));
      continue;
    }
    // The flag is tested first; the operations are looked at only when the module claims to have
    // them.
    if ((description.provides & kModuleProvidesSceneAnalyzer) == 0 ||
        !HasAllOperations(description.sceneAnalyzer)) {
      AddError(errors, subject + "provides no scene analyzer");
      continue;
    }
    void* instance = nullptr;
    const XnStatus status = description.sceneAnalyzer.create(
        depth->Device()->Connection().c_str(), &instance);
    // A failed create leaves nothing to destroy here: the instance is ignored and the next module
    // gets its turn.
    if (status != StatusOk) {
      AddError(errors,
               subject + "creating the scene analyzer failed: " + xnGetStatusString(status));
      continue;
    }
    auto created = std::make_shared<SceneNode>(context, depth, description.sceneAnalyzer, instance);
    // Must come before the move below, which leaves `created` empty.
    context->AddNode(created);
    *node = std::move(created);
    return StatusOk;
  }
  std::string searched;
  for (const std::string& folder : folders) {
    searched += (searched.empty() ? "" : ", ") + Quoted(folder);
  }
  AddError(errors, wanted + ": no module provides one (searched " + searched + ")");
  return StatusNoNodePresent;
}

}  // namespace telvaro

extern "C" XnStatus xnGetSceneMetaData(XnNodeHandle node, XnSceneMetaData* record) {
  if (record == nullptr) return StatusNullArgument;
  const std::lock_guard lock(telvaro::CoreMutex());
  std::shared_ptr<telvaro::Node> found;
  const XnStatus status = telvaro::FindLiveNode(node, &found);
  if (status != StatusOk) return status;
  // The cast below is unchecked and relies on this test. A dead node of another kind has already
  // returned StatusContextShutDown.
  if (found->Type() != kNodeTypeScene) return StatusWrongNodeType;
  return static_cast<const telvaro::SceneNode&>(*found).FillMetaData(record);
}
