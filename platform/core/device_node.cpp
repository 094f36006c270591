// Opening sensors for device nodes: the built-in schemes first, then the device modules.
#include "platform/core/device_node.h"

#include "platform/core/device_schemes.h"
#include "platform/core/module_device.h"
#include "platform/core/module_loader.h"

namespace telvaro {
namespace {

// An empty scheme is refused because every connection string begins with it, so that module would
// claim them all.
bool HasAllOperations(const ModuleDeviceOps& ops) {
  return ops.scheme != nullptr && ops.scheme[0] != '\0' && ops.open != nullptr &&
         ops.close != nullptr && ops.describe != nullptr && ops.read != nullptr;
}

// Opens `connection` with the first device module whose scheme begins it. False when none
// does; `known` then lists the modules' schemes and the module files that did not load.
bool OpenFromModules(const std::string& connection, std::shared_ptr<const DepthDevice>* device,
                     std::string* problem, std::string* known) {
  EnumerationErrors skipped;
  std::string schemes;
  for (const LoadedModule& module : LoadModules(ModuleFolders(), &skipped)) {
    const ModuleDescription& description = *module.description;
    // The device table is looked at only once the module's flag bit says it provides devices.
    if ((description.provides & kModuleProvidesDevice) == 0 ||
        !HasAllOperations(description.device)) {
      continue;
    }
    const std::string_view scheme = description.device.scheme;
    // The first matching scheme ends the search even when its open fails: the result is still
    // true, with a null device and the reason in `problem`, and later modules are not tried.
    if (std::string_view(connection).starts_with(scheme)) {
      *device = ModuleDevice::Open(description.device, connection, problem);
      return true;
    }
    schemes += (schemes.empty() ? "" : ", ") + std::string(scheme) + " (" + module.path + ")";
  }
  *known += "; device modules: " + (schemes.empty() ? std::string("none found") : schemes);
  // One line: the files that did not load, which is where a missing library shows.
  for (std::string rest = skipped.Text(); !rest.empty();) {
    // Without a further newline, end is npos: substr then takes the whole remainder, and rest
    // becomes empty, which ends the loop.
    const size_t end = rest.find('\n');
    const std::string line = rest.substr(0, end);
    if (line.starts_with("module ")) *known += "; " + line;
    rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
  }
  return false;
}

}  // namespace

XnStatus CreateDevice(const std::shared_ptr<Context>& context, const NodeQuery* query,
                      EnumerationErrors* errors, std::shared_ptr<Node>* node) {
  // A null query is treated as an empty connection string and goes through the same search.
  const std::string connection = query != nullptr ? query->creationInfo : std::string();
  const std::string subject = "device \"" + connection + "\": ";
  if (const std::shared_ptr<Node> existing = context->FindNode(kNodeTypeDevice)) {
    const auto& device = static_cast<const DeviceNode&>(*existing).Device();
    // The strings are compared exactly, so another spelling for the same sensor counts as a
    // different device and is refused below.
    if (device->Connection() == connection) {
      *node = existing;
      return StatusOk;
    }
    AddError(errors, subject + "the context already has the device \"" + device->Connection() +
                         "\"; a context has one device");
    return StatusNoNodePresent;
  }
  std::shared_ptr<const DepthDevice> device;
  std::string problem;
  std::string known = "built in: ";
  bool taken = false;
  for (const DeviceScheme& scheme : BuiltInDeviceSchemes()) {
    // Only the first entry finds the text still ending in ": ", so two forms A and B read "built
    // in: A, B".
    known += (known.ends_with(": ") ? "" : ", ") + std::string(scheme.form);
    const DeviceOpenResult result = scheme.open(connection, &device, &problem);
    // Opened and Invalid both settle the search: a string that a scheme recognises but finds wrong
    // is not offered to later schemes or to the modules.
    if (result == DeviceOpenResult::NotMine) continue;
    taken = true;
    break;
  }
  // Modules are loaded only when no built-in scheme took the string.
  if (!taken && !OpenFromModules(connection, &device, &problem, &known)) {
    AddError(errors, subject + "no sensor accepts this connection string (" + known + ")");
    return StatusNoNodePresent;
  }
  // A scheme claimed the string but gave no sensor; `problem` carries its reason.
  if (device == nullptr) {
    AddError(errors, subject + problem);
    return StatusNoNodePresent;
  }
  auto created = std::make_shared<DeviceNode>(context, std::move(device));
  // This has to come before the move below, which leaves `created` null.
  context->AddNode(created);
  *node = std::move(created);
  return StatusOk;
}

}  // namespace telvaro
