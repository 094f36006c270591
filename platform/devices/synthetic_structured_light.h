// The structured light sensor model: a projector beside the camera lights the scene with a
// pattern whose shift (the disparity) gives the depth. So depth comes in steps of 1/8 pixel
// of disparity (error growing with z^2), nothing is seen where the projector's light does not
// reach (the shadow beside near objects, on the side away from the projector), edges fly or
// go missing, and dark surfaces, grazing angles, shiny surfaces and far ranges fail.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "framework/telvaro.h"
#include "platform/devices/synthetic_camera.h"
#include "platform/devices/synthetic_surface.h"

namespace telvaro {

// Which surface a pixel sees, from its truth value: the room's own map where it is 0, else
// the person's clothes or the object's surface.
struct SurfaceLookup {
  static constexpr uint32_t kLabels = 16;  // people 1..15, objects 1..15
  const Surface* room = nullptr;
  std::array<Surface, kLabels> people{};
  std::array<Surface, kLabels> objects{};
  Surface At(size_t pixel, uint16_t truth) const {
    if (truth == 0) return room[pixel];
    const uint32_t index = truth & ~kTruthObjectBit;
    if (index >= kLabels) return Surface::Matte;
    return (truth & kTruthObjectBit) != 0 ? objects[index] : people[index];
  }
};

class StructuredLight {
 public:
  static constexpr double kBaselineM = 0.075;  // the projector sits this far to the camera's left
  static constexpr uint16_t kMinRangeMm = 400;
  static constexpr uint16_t kMaxRangeMm = 7000;
  static constexpr uint32_t kSubpixels = 8;  // disparity steps per pixel

  // camera.Width() at most kMaxSensorSide.
  StructuredLight(const SyntheticCamera& camera, uint64_t seed);

  // Turns the clean map into the sensor's output for frame `frame`, in place; `truth` says
  // what each pixel sees (see SurfaceLookup). Deterministic in (seed, frame, pixel); no
  // allocation; safe to call from several threads.
  void Apply(uint64_t frame, const SurfaceLookup& surfaces, const uint16_t* truth,
             uint16_t* depth) const;

 private:
  void Row(uint64_t frame, uint32_t v, const uint16_t* above, const uint16_t* row,
           const uint16_t* below, const SurfaceLookup& surfaces, const uint16_t* truth,
           uint16_t* out) const;

  uint32_t width_;
  uint32_t height_;
  float focal_;
  float disparityMm_;  // focal (pixels) * baseline (mm): disparity = disparityMm_ / z
  uint32_t seed_;
  std::vector<uint16_t> depthOfSteps_;  // the depth (mm) of a disparity of n steps
};

}  // namespace telvaro
