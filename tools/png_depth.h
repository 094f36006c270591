// 16-bit grayscale PNG images, the form in which public RGB-D datasets store depth.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvessa::tools {

struct DepthImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint16_t> pixels;  // row by row, the stored values unchanged
};

// Reads `path`; false with `error` saying what is wrong (not a PNG, damaged, not 16-bit
// grayscale). The values are those stored: no gamma or other conversion is applied.
bool ReadDepthPng(const std::string& path, DepthImage* image, std::string* error);
// Writes `image` as a 16-bit grayscale PNG; false with `error`.
bool WriteDepthPng(const std::string& path, const DepthImage& image, std::string* error);

}  // namespace corvessa::tools
