// Writing a recording frame by frame: the header at once, each frame in one write as it comes
// (so a killed writer leaves whole frames), the index and trailer when it finishes.
#pragma once

#include <zstd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recording/recording_format.h"
#include "framework/telvaro.h"

namespace corvessa_recording {

class RecordingWriter {
 public:
  RecordingWriter() = default;
  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;
  ~RecordingWriter();

  // Creates `path` for frames of `intrinsics`' size; a file already there is refused and
  // kept. False with `error` naming the file.
  bool Create(const std::string& path, const XnDepthIntrinsics& intrinsics, bool hasTruth,
              const std::string& source, std::string* error);
  // Appends one frame: width * height mm, and as much truth when the recording has truth.
  bool Append(uint32_t frameId, uint64_t timestamp, const uint16_t* depth, const uint16_t* truth,
              std::string* error);
  // Writes the index and the trailer and closes the file.
  bool Finish(std::string* error);

  // Whether Create made the file (so a caller that gives up may remove it).
  bool Created() const { return created_; }
  uint64_t Frames() const { return index_.size(); }
  uint64_t FileBytes() const { return offset_; }
  uint64_t RawBytes() const;  // what the frames take uncompressed

 private:
  struct CContextFree {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
  };

  bool Compress(const uint16_t* pixels, uint32_t* bytes, std::vector<uint8_t>* target);
  bool WriteAll(const void* data, size_t size);
  std::string Subject() const { return "recording \"" + path_ + "\": "; }

  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  RecordingHeader header_{};
  uint64_t offset_ = 0;
  std::vector<RecordingIndexEntry> index_;
  std::vector<uint8_t> plane_;  // the transformed plane before compression
  std::vector<uint8_t> depthBuffer_;
  std::vector<uint8_t> truthBuffer_;
  std::unique_ptr<ZSTD_CCtx, CContextFree> context_;
};

}  // namespace corvessa_recording
