// The transform a recording applies to each plane (depth or truth) before zstd, so that the
// sensor's noise in the low bits does not hide the smooth surfaces from the compressor: each
// pixel's difference from the pixel above it (the first row's from 0), in 16-bit modular
// arithmetic, zigzag-coded (0, -1, 1, -2 ... as 0, 1, 2, 3 ...), then split into all the low
// bytes followed by all the high bytes. The high-byte half is almost all zeros. The pixel
// above, not the one to the left, so that decoding a row has no dependency within it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvessa_recording {

// `bytes` holds 2 * width * height bytes.
void EncodePlane(const uint16_t* pixels, uint32_t width, uint32_t height, uint8_t* bytes);
void DecodePlane(const uint8_t* bytes, uint32_t width, uint32_t height, uint16_t* pixels);

}  // namespace corvessa_recording
