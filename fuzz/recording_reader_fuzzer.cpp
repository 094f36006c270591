// libFuzzer target for the recording reader: any bytes as a recording file must open or give
// an error naming the file, and every frame of one that opens must decode or give an error
// naming the file and the frame; nothing may read past the file or the frame buffers.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "recording/recording_reader.h"

namespace {

// The input as a file: a memory file, opened by its /proc path as a recording is by name.
class MemoryFile {
 public:
  MemoryFile(const uint8_t* data, size_t size) : fd_(memfd_create("recording", MFD_CLOEXEC)) {
    if (fd_ >= 0 && size > 0 && write(fd_, data, size) != static_cast<ssize_t>(size)) {
      __builtin_trap();
    }
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() {
    if (fd_ >= 0) close(fd_);
  }
  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

// A decoded frame budget, so that one input stays fast.
constexpr uint64_t kMaxFramesRead = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const MemoryFile file(data, size);
  const std::string path = file.Path();
  corvessa_recording::RecordingReader reader;
  std::string error;
  if (!reader.Open(path, &error)) {
    if (error.find(path) == std::string::npos) __builtin_trap();
    return 0;
  }
  const corvessa_recording::RecordingHeader& header = reader.Header();
  std::vector<uint16_t> depth(size_t{header.width} * header.height);
  std::vector<uint16_t> truth(depth.size());
  for (uint64_t k = 0; k < reader.FrameCount() && k < kMaxFramesRead; ++k) {
    corvessa_recording::RecordingFrameHeader frame{};
    if (!reader.ReadFrame(k, &frame, depth.data(), truth.data(), &error) &&
        error.find(path + "\": frame " + std::to_string(k) + ": ") == std::string::npos) {
      __builtin_trap();
    }
  }
  return 0;
}
