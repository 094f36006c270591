// The recording file: what `corvessa record` and `corvessa import` write and the file: device
// replays. All integers little-endian, every record 8-byte aligned. Layout:
//
//   RecordingHeader
//   frame 0: RecordingFrameHeader, depth (zstd frame), truth (zstd frame, only with truth)
//   frame 1 ...
//   index: one RecordingIndexEntry per frame
//   RecordingTrailer (the last bytes of the file)
//
// The recorder writes the index and the trailer when it finishes; a file without them (the
// recorder was killed) is read up to its last whole frame by walking the frame headers. Each
// plane (depth, truth) is transformed as frame_codec.h says, then compressed as one zstd
// frame, which carries its content size and checksum, so a damaged frame is found, not
// replayed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvessa_recording {

constexpr char kFileMagic[8] = {'C', 'V', 'S', 'R', 'E', 'C', '\r', '\n'};
constexpr char kTrailerMagic[8] = {'C', 'V', 'S', 'I', 'D', 'X', '\r', '\n'};
constexpr uint32_t kFrameMagic = 0x4D524652;  // "RFRM"
constexpr uint32_t kVersion = 1;
constexpr uint32_t kFlagHasTruth = 1u << 0;
constexpr size_t kSourceCapacity = 256;  // the source connection string, NUL-padded
constexpr uint32_t kMaxSide = 8192;      // a reader refuses larger frames

struct RecordingHeader {
  char magic[8];         // kFileMagic
  uint32_t version;      // kVersion
  uint32_t headerSize;   // sizeof(RecordingHeader)
  uint32_t width;        // pixels, 1..kMaxSide
  uint32_t height;
  uint32_t flags;        // kFlag* bits
  uint32_t reserved;     // 0
  double focalX;         // the source's intrinsics, in pixels
  double focalY;
  double centreX;
  double centreY;
  char source[kSourceCapacity];
};
static_assert(sizeof(RecordingHeader) == 320);
static_assert(offsetof(RecordingHeader, focalX) == 32);
static_assert(offsetof(RecordingHeader, source) == 64);

struct RecordingFrameHeader {
  uint32_t magic;       // kFrameMagic
  uint32_t frameId;     // the source's frame id
  uint64_t timestamp;   // microseconds, the source's clock
  uint32_t depthBytes;  // size of the depth's zstd frame: width * height uint16 mm, 0 = none
  uint32_t truthBytes;  // size of the truth's zstd frame; 0 without kFlagHasTruth
};
static_assert(sizeof(RecordingFrameHeader) == 24);

// Payloads are padded with zeros to the next multiple of 8 bytes.
constexpr uint64_t PaddedSize(uint64_t bytes) { return (bytes + 7) & ~uint64_t{7}; }

struct RecordingIndexEntry {
  uint64_t offset;     // of the frame's RecordingFrameHeader from the start of the file
  uint64_t timestamp;  // the frame's timestamp, for seeking without reading the frame
};
static_assert(sizeof(RecordingIndexEntry) == 16);

struct RecordingTrailer {
  uint64_t indexOffset;  // of the first RecordingIndexEntry
  uint64_t frameCount;   // entries in the index
  char magic[8];         // kTrailerMagic
};
static_assert(sizeof(RecordingTrailer) == 24);

}  // namespace corvessa_recording
