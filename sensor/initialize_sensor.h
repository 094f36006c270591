// Bringing up the sensor: context, device, depth generator and the scene
// analyzer of a vendor ("Dravenholt" unless told), in one framework context.
#pragma once

#include <cstdio>

#include "framework/telvaro.h"
#include "sensor/context_holder.h"
#include "sensor/node_holder.h"

// Fills the caller's empty holders from the sensor named by
// `connectionString` (the device's creation info) and sets the scene
// analyzer's "UseServer" to 0. Returns 0, or the failing call's status
// after printing one line naming the step on `report`: the server's
// standard output, a tool's standard error. Holders
// filled before a failure stay filled; everything else it made (errors
// object, queries, the device's holder) is freed on every exit.
XnStatus InitializeSensor(ContextHolder& context, NodeHolder& sceneAnalyzer,
                          NodeHolder& depthGenerator, const char* connectionString,
                          const char* vendor = "Dravenholt", std::FILE* report = stdout);
