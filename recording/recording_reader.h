// Reading a recording: its header, the frame index (from the file's trailer, or rebuilt by
// walking the frames of a file whose recorder was killed) and each frame decoded.
#pragma once

#include <zstd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recording/recording_format.h"

namespace corvessa_recording {

class RecordingReader {
 public:
  // Opens and checks `path`: header, index and the frames' places. False with `error`
  // naming the file, and the frame where one is at fault.
  bool Open(const std::string& path, std::string* error);

  const RecordingHeader& Header() const { return header_; }
  bool HasTruth() const { return (header_.flags & kFlagHasTruth) != 0; }
  uint64_t FrameCount() const { return frameCount_; }
  // False when the file had no index (it is read up to its last whole frame).
  bool Indexed() const { return indexed_; }

  // Frame `frame`'s index entry; false with `error` when the file cannot be read meanwhile.
  bool Entry(uint64_t frame, RecordingIndexEntry* entry, std::string* error) const;
  // Decodes frame `frame` into `depth` (width * height) and, for a file with truth, `truth`
  // (null skips it). False with `error` naming the file and frame.
  bool ReadFrame(uint64_t frame, RecordingFrameHeader* header, uint16_t* depth, uint16_t* truth,
                 std::string* error);

 private:
  class File {
   public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();
    void Reset(int fd);
    int Fd() const { return fd_; }

   private:
    int fd_ = -1;
  };
  struct DContextFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
  };

  bool ReadAt(uint64_t offset, void* data, size_t size) const;
  std::string Subject() const { return "recording \"" + path_ + "\": "; }
  std::string FrameSubject(uint64_t frame) const {
    return Subject() + "frame " + std::to_string(frame) + ": ";
  }
  bool CheckHeader(std::string* error);
  // The frame header at `offset` and the end of its payload; false when it is not whole.
  bool FrameAt(uint64_t offset, uint64_t limit, RecordingFrameHeader* frame, uint64_t* end) const;
  bool ReadTrailer(std::string* error);
  bool CheckIndex(std::string* error) const;
  void RecoverIndex();
  bool Decode(uint64_t offset, uint32_t bytes, uint16_t* target, uint64_t frame,
              const char* what, std::string* error);

  std::string path_;
  File file_;
  uint64_t fileSize_ = 0;
  RecordingHeader header_{};
  bool indexed_ = false;
  uint64_t indexOffset_ = 0;
  uint64_t frameCount_ = 0;
  std::vector<RecordingIndexEntry> recovered_;  // only for a file without an index
  std::vector<uint8_t> compressed_;
  std::vector<uint8_t> plane_;  // a decompressed plane before the transform is undone
  std::unique_ptr<ZSTD_DCtx, DContextFree> context_;
};

}  // namespace corvessa_recording
