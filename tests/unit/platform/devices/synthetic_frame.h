// A rendered frame of the simulated scene for tests: depth and truth, filled with a marker
// first so that a pixel the scene forgets shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/devices/synthetic_config.h"
#include "platform/devices/synthetic_scene.h"

namespace telvaro {

struct Frame {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint16_t> depth;
  std::vector<uint16_t> truth;
  uint16_t Depth(uint32_t u, uint32_t v) const { return depth[v * width + u]; }
  uint16_t Truth(uint32_t u, uint32_t v) const { return truth[v * width + u]; }
};

inline Frame Render(const SyntheticScene& scene, uint64_t index) {
  Frame frame;
  frame.width = scene.Width();
  frame.height = scene.Height();
  frame.depth.assign(static_cast<size_t>(frame.width) * frame.height, 0xABCD);
  frame.truth.assign(frame.depth.size(), 0xABCD);
  scene.Render(index, frame.depth.data(), frame.truth.data());
  return frame;
}

// The config of a connection string that must parse.
inline SyntheticConfig Parsed(const std::string& connection) {
  SyntheticConfig config;
  std::string error;
  EXPECT_EQ(ParseSyntheticConnection(connection, &config, &error), SyntheticParseResult::Parsed)
      << error;
  return config;
}

}  // namespace telvaro
