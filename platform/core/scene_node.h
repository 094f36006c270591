// The scene analyzer node: a module's scene analysis of the depth generator's frames.
#pragma once

#include <memory>

#include "platform/core/depth_node.h"
#include "platform/core/enumeration_errors.h"
#include "platform/core/node.h"
#include "platform/core/node_query.h"
#include "platform/module_api.h"

namespace telvaro {

class SceneNode final : public Node {
 public:
  // Takes over `instance`, made by `ops.create`; destroys it when the node dies or goes.
  SceneNode(std::shared_ptr<Context> context, std::shared_ptr<DepthNode> input,
            const ModuleSceneAnalyzerOps& ops, void* instance);

  // The depth generator it analyses; null once the node is dead.
  const std::shared_ptr<DepthNode>& Input() const { return input_; }

  // Starts the module, and the input too, so that frames reach it.
  XnStatus StartGenerating() override;
  XnStatus StopGenerating() override;
  bool IsGenerating() const override { return generating_; }
  uint64_t Timestamp() const override { return timestamp_; }
  XnStatus SetIntProperty(const char* name, uint64_t value) override;
  void Die() override;

  // A module update in three steps, so that the module runs without CoreMutex: the instance
  // to update (null once dead; kept alive by the caller meanwhile), requires CoreMutex;
  // the module's update, requires the context's WaitMutex only; the labels of a successful
  // update become the node's current frame, requires CoreMutex.
  std::shared_ptr<void> Instance() const { return instance_; }
  XnStatus RunUpdate(void* instance, const ModuleDepthFrame& frame,
                     ModuleLabelFrame* labels) const {
    return ops_.update(instance, &frame, labels);
  }
  void TakeLabels(const ModuleDepthFrame& frame, const ModuleLabelFrame& labels);
  // StatusNoNewData before the first analysed frame.
  XnStatus FillMetaData(XnSceneMetaData* record) const;

 private:
  std::shared_ptr<DepthNode> input_;
  const ModuleSceneAnalyzerOps ops_;
  // Shared with an update running without CoreMutex, so that a shutdown meanwhile destroys
  // the instance only after that update.
  std::shared_ptr<void> instance_;
  bool generating_ = false;
  bool hasFrame_ = false;
  uint64_t timestamp_ = 0;
  uint32_t frameId_ = 0;
  ModuleLabelFrame labels_{};
};

// A scene analyzer of `context` (running), made by the first module (in the order of
// LoadModules) whose vendor is the query's (any vendor without one) and whose creation
// succeeds. StatusNoNodePresent when the context has no depth generator or no module gives
// one; each candidate that failed, and each file skipped, adds a line to `errors`, and a
// failure ends with a line naming the vendor and every folder searched. Requires CoreMutex.
XnStatus CreateSceneAnalyzer(const std::shared_ptr<Context>& context, const NodeQuery* query,
                             EnumerationErrors* errors, std::shared_ptr<Node>* node);

}  // namespace telvaro
