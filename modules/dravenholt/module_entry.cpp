// The module's one exported symbol: the description through which the
// platform creates and drives this vendor's scene-analyzer nodes.
#include <memory>
#include <new>

#include "modules/dravenholt/scene_analyzer_node.h"
#include "platform/module_api.h"

namespace {

using dravenholt::SceneAnalyzerNode;

SceneAnalyzerNode* NodeOf(void* instance) { return static_cast<SceneAnalyzerNode*>(instance); }

// The connection string ends up in the node's own std::string, so the caller's buffer need not
// outlive this call. On failure *instance is not written.
XnStatus Create(const char* connectionString, void** instance) {
  if (connectionString == nullptr || instance == nullptr) return StatusNullArgument;
  std::unique_ptr<SceneAnalyzerNode> node(new (std::nothrow) SceneAnalyzerNode(connectionString));
  if (node == nullptr) return StatusOutOfMemory;
  // The platform owns the instance from here until it calls Destroy.
  *instance = node.release();
  return StatusOk;
}

// The temporary owner deletes the node as it leaves scope; a null instance deletes nothing.
void Destroy(void* instance) { std::unique_ptr<SceneAnalyzerNode> owned(NodeOf(instance)); }

XnStatus Start(void* instance) {
  return instance == nullptr ? StatusInvalidHandle : NodeOf(instance)->Start();
}

XnStatus Stop(void* instance) {
  return instance == nullptr ? StatusInvalidHandle : NodeOf(instance)->Stop();
}

// The depth pointer is checked here because the node takes the frame by reference. A null labels
// pointer passes through and is refused by the node.
XnStatus Update(void* instance, const ModuleDepthFrame* depth, ModuleLabelFrame* labels) {
  if (instance == nullptr) return StatusInvalidHandle;
  if (depth == nullptr) return StatusNullArgument;
  return NodeOf(instance)->Update(*depth, labels);
}

XnStatus SetIntProperty(void* instance, const char* name, uint64_t value) {
  return instance == nullptr ? StatusInvalidHandle : NodeOf(instance)->SetIntProperty(name, value);
}

// The initialisers are positional, so the functions must stay in the order in which the platform
// header declares them. Static storage keeps the pointer handed out below valid while the module
// is loaded.
constexpr ModuleDescription kDescription = {
    kModuleApiVersion,
    "Dravenholt",
    "Dravenholt scene analyzer",
    kModuleProvidesSceneAnalyzer,
    {Create, Destroy, Start, Stop, Update, SetIntProperty},
    {},
};

}  // namespace

// C linkage keeps the name unmangled for lookup by name, and default visibility exports it even in
// a build that hides symbols.
extern "C" __attribute__((visibility("default"))) const ModuleDescription* TelvaroModuleEntry() {
  return &kDescription;
}
