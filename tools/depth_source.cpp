// A sensor's depth frames for the recording tools.
#include "tools/depth_source.h"

#include <memory>

namespace corvessa::tools {
namespace {

// Opens one sensor through the framework and then hands out its depth frames one at a time. Open
// initializes a context, creates a device for the connection string in it, creates a depth
// generator and starts that generator; each step needs the one before, and the first failure
// becomes a sentence built by Failure. Next and Intrinsics use the depth handle that Open stored,
// so Open has to succeed first.
constexpr uint32_t kErrorsTextCapacity = 2048;

struct ErrorsFree {
  void operator()(XnEnumerationErrors* errors) const { xnEnumerationErrorsFree(errors); }
};
struct QueryFree {
  void operator()(XnNodeQuery* query) const { xnNodeQueryFree(query); }
};

std::string Failure(const char* step, XnStatus status, XnEnumerationErrors* errors) {
  // Only this status uses the enumeration errors; another status, or a step that passes no errors
  // object, falls back to the status string.
  if (status == StatusNoNodePresent && errors != nullptr) {
    char text[kErrorsTextCapacity] = "";
    xnEnumerationErrorsToString(errors, text, kErrorsTextCapacity);
    return std::string(step) + ": " + text;
  }
  return std::string(step) + " failed: " + xnGetStatusString(status);
}

}  // namespace

bool DepthSource::Open(const char* connection, std::string* error) {
  XnEnumerationErrors* madeErrors = nullptr;
  xnEnumerationErrorsAllocate(&madeErrors);
  const std::unique_ptr<XnEnumerationErrors, ErrorsFree> errors(madeErrors);
  XnNodeQuery* madeQuery = nullptr;
  xnNodeQueryAllocate(&madeQuery);
  const std::unique_ptr<XnNodeQuery, QueryFree> query(madeQuery);

  XnContextHandle context = nullptr;
  XnStatus status = xnInit(&context);
  if (status != StatusOk) {
    *error = Failure("initializing the context", status, nullptr);
    return false;
  }
  // The member holds the context from here on, so the early returns below need not shut it down.
  context_.TakeOwnership(context);
  if (query) xnNodeQuerySetCreationInfo(query.get(), connection);
  XnNodeHandle device = nullptr;
  status = xnCreateAnyProductionTree(context_.handle, kNodeTypeDevice, query.get(), &device,
                                     errors.get());
  if (status != StatusOk) {
    *error = Failure("opening the sensor", status, errors.get());
    return false;
  }
  device_.AttachCreated(device);
  status = depth_.CreateDepthGenerator(context_, errors.get());
  if (status != StatusOk) {
    *error = Failure("creating the depth generator", status, errors.get());
    return false;
  }
  status = xnStartGenerating(depth_.handle);
  if (status != StatusOk) {
    *error = Failure("starting the depth", status, nullptr);
    return false;
  }
  return true;
}

XnStatus DepthSource::Next(XnDepthMetaData* frame) {
  const XnStatus status = xnWaitOneUpdateAll(context_.handle, depth_.handle);
  // A failed wait returns before the metadata is read, so frame is left untouched.
  return status != StatusOk ? status : xnGetDepthMetaData(depth_.handle, frame);
}

XnDepthIntrinsics DepthSource::Intrinsics() const {
  XnDepthIntrinsics intrinsics{};
  xnGetDepthIntrinsics(depth_.handle, &intrinsics);
  return intrinsics;
}

}  // namespace corvessa::tools
