// Bringing up the sensor and reporting a failed step on the caller's stream.
#include "sensor/initialize_sensor.h"

#include <cstdio>
#include <memory>

namespace {

struct ErrorsFree {
  void operator()(XnEnumerationErrors* errors) const { xnEnumerationErrorsFree(errors); }
};
struct QueryFree {
  void operator()(XnNodeQuery* query) const { xnNodeQueryFree(query); }
};
using EnumerationErrors = std::unique_ptr<XnEnumerationErrors, ErrorsFree>;
using NodeQuery = std::unique_ptr<XnNodeQuery, QueryFree>;

constexpr uint32_t kErrorsTextCapacity = 1024;

EnumerationErrors AllocateErrors() {
  XnEnumerationErrors* errors = nullptr;
  xnEnumerationErrorsAllocate(&errors);
  return EnumerationErrors(errors);
}

NodeQuery AllocateQuery() {
  XnNodeQuery* query = nullptr;
  xnNodeQueryAllocate(&query);
  return NodeQuery(query);
}

// Prints the failed step's line and returns its status. "No node present"
// is shown with the errors object's text, which says why each candidate
// failed; without an errors object the status text stands in.
XnStatus ReportFailure(std::FILE* report, const char* step, XnStatus status,
                       XnEnumerationErrors* errors) {
  if (status == StatusNoNodePresent && errors != nullptr) {
    char text[kErrorsTextCapacity] = "";
    xnEnumerationErrorsToString(errors, text, kErrorsTextCapacity);
    std::fprintf(report, "%s: %s\n", step, text);
  } else {
    std::fprintf(report, "%s failed: %s\n", step, xnGetStatusString(status));
  }
  return status;
}

}  // namespace

XnStatus InitializeSensor(ContextHolder& context, NodeHolder& sceneAnalyzer,
                          NodeHolder& depthGenerator, const char* connectionString,
                          const char* vendor, std::FILE* report) {
  // Declared in the order of making, so they are freed in the reverse one.
  const EnumerationErrors errors = AllocateErrors();

  XnContextHandle newContext = nullptr;
  XnStatus status = xnInit(&newContext);
  if (status != StatusOk) return ReportFailure(report, "Initializing context", status, nullptr);
  context.TakeOwnership(newContext);

  const NodeQuery deviceQuery = AllocateQuery();
  if (deviceQuery) xnNodeQuerySetCreationInfo(deviceQuery.get(), connectionString);
  NodeHolder device;
  XnNodeHandle newDevice = nullptr;
  status = xnCreateAnyProductionTree(context.handle, kNodeTypeDevice, deviceQuery.get(), &newDevice,
                                     errors.get());
  if (status != StatusOk) return ReportFailure(report, "Create device", status, errors.get());
  device.AttachCreated(newDevice);

  status = depthGenerator.CreateDepthGenerator(context, errors.get());
  if (status != StatusOk) {
    return ReportFailure(report, "Create depth generator", status, errors.get());
  }

  const NodeQuery sceneQuery = AllocateQuery();
  if (sceneQuery) xnNodeQuerySetVendor(sceneQuery.get(), vendor);
  status = sceneAnalyzer.CreateSceneAnalyzer(context, sceneQuery.get(), errors.get());
  if (status != StatusOk) {
    return ReportFailure(report, "Create scene analyzer", status, errors.get());
  }

  status = xnSetIntProperty(sceneAnalyzer.handle, "UseServer", 0);
  if (status != StatusOk) {
    return ReportFailure(report, "Server won't use server...", status, errors.get());
  }
  return StatusOk;
}
