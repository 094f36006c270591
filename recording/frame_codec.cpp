// The plane transform of recordings; modular 16-bit arithmetic makes it exact for any values.
#include "recording/frame_codec.h"

namespace corvessa_recording {

namespace {

uint16_t Zigzag(uint16_t difference) {
  return static_cast<uint16_t>((difference << 1) ^ (0 - (difference >> 15)));
}

uint16_t Unzigzag(uint16_t zigzag) {
  return static_cast<uint16_t>((zigzag >> 1) ^ (0 - (zigzag & 1)));
}

}  // namespace

void EncodePlane(const uint16_t* pixels, uint32_t width, uint32_t height, uint8_t* bytes) {
  const size_t count = size_t{width} * height;
  uint8_t* low = bytes;
  uint8_t* high = bytes + count;
  for (size_t i = 0; i < count; ++i) {
    const uint16_t above = i >= width ? pixels[i - width] : 0;
    const uint16_t zigzag = Zigzag(static_cast<uint16_t>(pixels[i] - above));
    low[i] = static_cast<uint8_t>(zigzag);
    high[i] = static_cast<uint8_t>(zigzag >> 8);
  }
}

void DecodePlane(const uint8_t* bytes, uint32_t width, uint32_t height, uint16_t* pixels) {
  const size_t count = size_t{width} * height;
  const uint8_t* low = bytes;
  const uint8_t* high = bytes + count;
  // Row by row, so that each row's loop has no dependency within it and vectorises.
  for (size_t i = 0; i < width; ++i) {
    pixels[i] = Unzigzag(static_cast<uint16_t>(low[i] | (high[i] << 8)));
  }
  for (size_t row = width; row < count; row += width) {
    const uint16_t* above = pixels + row - width;
    for (size_t i = row; i < row + width; ++i) {
      pixels[i] = static_cast<uint16_t>(
          above[i - row] + Unzigzag(static_cast<uint16_t>(low[i] | (high[i] << 8))));
    }
  }
}

}  // namespace corvessa_recording
