// The intrinsics of the simulated sensor's scene, as its device reports them.
#pragma once

#include "framework/telvaro.h"
#include "platform/devices/synthetic_scene.h"

namespace dravenholt::testing {

inline XnDepthIntrinsics IntrinsicsOf(const telvaro::SyntheticScene& scene) {
  const telvaro::SyntheticCamera& camera = scene.Camera();
  return {camera.Width(), camera.Height(), camera.Focal(),
          camera.Focal(), camera.CentreU(), camera.CentreV()};
}

}  // namespace dravenholt::testing
