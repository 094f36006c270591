// A sensor's depth frames for the recording tools: its context, device and depth generator,
// opened from a connection string through the framework.
#pragma once

#include <string>

#include "framework/telvaro.h"
#include "sensor/context_holder.h"
#include "sensor/node_holder.h"

namespace corvessa::tools {

class DepthSource {
 public:
  // Opens and starts the sensor; false with `error` saying which step failed and why.
  bool Open(const char* connection, std::string* error);
  // The next frame into `frame` (valid until the next call); the wait's status otherwise.
  XnStatus Next(XnDepthMetaData* frame);
  XnDepthIntrinsics Intrinsics() const;

 private:
  // Released in reverse order: the nodes before the context.
  ContextHolder context_;
  NodeHolder device_;
  NodeHolder depth_;
};

}  // namespace corvessa::tools
