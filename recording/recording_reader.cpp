// Reading a recording. Every size and offset in the file is checked against the file before
// it is used, so that a damaged file gives an error, never a read past what it holds.
#include "recording/recording_reader.h"

#include "recording/frame_codec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace corvessa_recording {
namespace {

// Turns a recording into 16-bit planes in two stages. Open checks the header first, then settles
// where the frames are: from the index the trailer points to, or by walking frame headers when
// there is no trailer. ReadFrame looks up a frame's offset, checks its header again and
// decompresses each plane through two buffers that Open sized. Successive calls reuse those
// buffers, so one reader cannot serve two ReadFrame calls at once.
constexpr size_t kIndexChunk = 4096;  // entries checked per read

uint64_t PixelBytes(const RecordingHeader& header) {
  return uint64_t{header.width} * header.height * sizeof(uint16_t);
}

}  // namespace

RecordingReader::File::~File() { Reset(-1); }

// Takes ownership of fd and closes the descriptor held before, so Reset(-1) just closes. fd must
// not be the one already held, which would be closed here.
void RecordingReader::File::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

// pread may return fewer bytes than asked, so the loop goes on until size reaches 0. End of file
// (0) counts as failure, so true means the whole range was filled.
bool RecordingReader::ReadAt(uint64_t offset, void* data, size_t size) const {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = pread(file_.Fd(), bytes, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    offset += static_cast<uint64_t>(got);
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool RecordingReader::Open(const std::string& path, std::string* error) {
  path_ = path;
  file_.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file_.Fd() < 0) {
    *error = Subject() + "cannot be opened: " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (fstat(file_.Fd(), &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = Subject() + "not a regular file";
    return false;
  }
  fileSize_ = static_cast<uint64_t>(info.st_size);
  context_.reset(ZSTD_createDCtx());
  if (context_ == nullptr) {
    *error = Subject() + "no memory for the decoder";
    return false;
  }
  // The order matters: FrameAt compares truthBytes with the header's flag, so header_ must be in
  // place before either way of finding frames runs.
  if (!CheckHeader(error)) return false;
  if (!ReadTrailer(error)) return false;
  if (!indexed_) RecoverIndex();
  if (frameCount_ == 0) {
    *error = Subject() + "holds no whole frame";
    return false;
  }
  // The sides are at most 8192 by now, so a plane takes at most 8192 * 8192 * 2 = 134217728 bytes,
  // and a damaged header cannot ask for more.
  compressed_.resize(ZSTD_compressBound(PixelBytes(header_)));
  plane_.resize(PixelBytes(header_));
  return true;
}

bool RecordingReader::CheckHeader(std::string* error) {
  if (!ReadAt(0, &header_, sizeof(header_)) ||
      std::memcmp(header_.magic, kFileMagic, sizeof(kFileMagic)) != 0) {
    *error = Subject() + "not a recording (no recording header)";
    return false;
  }
  if (header_.version != kVersion) {
    *error = Subject() + "format version " + std::to_string(header_.version) +
             ", this program reads version " + std::to_string(kVersion);
    return false;
  }
  if (header_.headerSize != sizeof(RecordingHeader) || header_.width == 0 ||
      header_.height == 0 || header_.width > kMaxSide || header_.height > kMaxSide ||
      (header_.flags & ~kFlagHasTruth) != 0) {
    *error = Subject() + "damaged header (sizes or flags out of range)";
    return false;
  }
  // The file may fill all 256 bytes; the forced NUL lets source be read as a C string.
  header_.source[kSourceCapacity - 1] = '\0';
  return true;
}

bool RecordingReader::FrameAt(uint64_t offset, uint64_t limit, RecordingFrameHeader* frame,
                              uint64_t* end) const {
  // offset > limit is tested first because limit - offset is unsigned and would wrap.
  if (offset > limit || limit - offset < sizeof(*frame) || !ReadAt(offset, frame, sizeof(*frame)) ||
      frame->magic != kFrameMagic || frame->depthBytes == 0 ||
      (frame->truthBytes != 0) != HasTruth()) {
    return false;
  }
  // Two padded 32-bit sizes cannot overflow 64 bits. With depthBytes 13 and no truth, payload is
  // 16, and a frame at 320 ends at 320 + 24 + 16 = 360.
  const uint64_t payload = PaddedSize(frame->depthBytes) + PaddedSize(frame->truthBytes);
  if (limit - offset - sizeof(*frame) < payload) return false;
  *end = offset + sizeof(*frame) + payload;
  return true;
}

bool RecordingReader::ReadTrailer(std::string* error) {
  RecordingTrailer trailer{};
  if (fileSize_ < sizeof(RecordingHeader) + sizeof(trailer) ||
      !ReadAt(fileSize_ - sizeof(trailer), &trailer, sizeof(trailer)) ||
      std::memcmp(trailer.magic, kTrailerMagic, sizeof(kTrailerMagic)) != 0) {
    return true;  // no index: the recorder did not finish
  }
  const uint64_t indexEnd = fileSize_ - sizeof(trailer);
  // Dividing the span avoids multiplying a frameCount that could overflow. In a 1000-byte file
  // indexEnd is 976; an indexOffset of 928 leaves 48 bytes, which fits a frameCount of 3 and no
  // other.
  if (trailer.indexOffset < sizeof(RecordingHeader) || trailer.indexOffset > indexEnd ||
      (indexEnd - trailer.indexOffset) / sizeof(RecordingIndexEntry) != trailer.frameCount ||
      (indexEnd - trailer.indexOffset) % sizeof(RecordingIndexEntry) != 0) {
    *error = Subject() + "damaged index (its size does not match the trailer)";
    return false;
  }
  indexed_ = true;
  indexOffset_ = trailer.indexOffset;
  frameCount_ = trailer.frameCount;
  return CheckIndex(error);
}

bool RecordingReader::CheckIndex(std::string* error) const {
  std::vector<RecordingIndexEntry> chunk;
  uint64_t next = sizeof(RecordingHeader);  // the earliest place the next frame may start
  uint64_t lastTimestamp = 0;
  // The step uses chunk's size after the resize: 5000 frames are read as 4096, then 904.
  for (uint64_t first = 0; first < frameCount_; first += chunk.size()) {
    chunk.resize(std::min<uint64_t>(kIndexChunk, frameCount_ - first));
    if (!ReadAt(indexOffset_ + first * sizeof(RecordingIndexEntry), chunk.data(),
                chunk.size() * sizeof(RecordingIndexEntry))) {
      *error = Subject() + "the index cannot be read";
      return false;
    }
    for (size_t i = 0; i < chunk.size(); ++i) {
      const RecordingIndexEntry& entry = chunk[i];
      RecordingFrameHeader frame{};
      uint64_t end = 0;
      // Offsets may leave gaps but not overlap or go back, timestamps may repeat but not fall, and
      // indexOffset_ as the limit keeps a payload from running into the index. The payloads
      // themselves are not read until Decode.
      if (entry.offset < next || entry.timestamp < lastTimestamp ||
          !FrameAt(entry.offset, indexOffset_, &frame, &end) ||
          frame.timestamp != entry.timestamp) {
        *error = FrameSubject(first + i) + "damaged (the index and the frame disagree)";
        return false;
      }
      next = end;
      lastTimestamp = entry.timestamp;
    }
  }
  return true;
}

// Stops at the first place that holds no whole frame or where time goes back; frames beyond it are
// not searched for.
void RecordingReader::RecoverIndex() {
  uint64_t offset = sizeof(RecordingHeader);
  RecordingFrameHeader frame{};
  uint64_t end = 0;
  while (FrameAt(offset, fileSize_, &frame, &end) &&
         (recovered_.empty() || frame.timestamp >= recovered_.back().timestamp)) {
    recovered_.push_back({offset, frame.timestamp});
    offset = end;
  }
  frameCount_ = recovered_.size();
}

bool RecordingReader::Entry(uint64_t frame, RecordingIndexEntry* entry, std::string* error) const {
  if (frame >= frameCount_) {
    *error = FrameSubject(frame) + "past the last frame";
    return false;
  }
  if (!indexed_) {
    *entry = recovered_[frame];
    return true;
  }
  if (!ReadAt(indexOffset_ + frame * sizeof(RecordingIndexEntry), entry, sizeof(*entry))) {
    *error = FrameSubject(frame) + "the index cannot be read";
    return false;
  }
  return true;
}

bool RecordingReader::Decode(uint64_t offset, uint32_t bytes, uint16_t* target, uint64_t frame,
                             const char* what, std::string* error) {
  const uint64_t expected = PixelBytes(header_);
  if (bytes > compressed_.size() || !ReadAt(offset, compressed_.data(), bytes)) {
    *error = FrameSubject(frame) + what + " cannot be read";
    return false;
  }
  // zstd's results for an unknown size or a bad frame header are near the top of the 64-bit range,
  // so they differ from expected too.
  if (ZSTD_getFrameContentSize(compressed_.data(), bytes) != expected) {
    *error = FrameSubject(frame) + what + " is damaged (not one frame of the recording's size)";
    return false;
  }
  const size_t written = ZSTD_decompressDCtx(context_.get(), plane_.data(), plane_.size(),
                                             compressed_.data(), bytes);
  if (ZSTD_isError(written) || written != expected) {
    *error = FrameSubject(frame) + what + " is damaged (" +
             (ZSTD_isError(written) ? ZSTD_getErrorName(written) : "short") + ")";
    return false;
  }
  DecodePlane(plane_.data(), header_.width, header_.height, target);
  return true;
}

bool RecordingReader::ReadFrame(uint64_t frame, RecordingFrameHeader* header, uint16_t* depth,
                                uint16_t* truth, std::string* error) {
  RecordingIndexEntry entry{};
  if (!Entry(frame, &entry, error)) return false;
  uint64_t end = 0;
  if (!FrameAt(entry.offset, fileSize_, header, &end)) {
    *error = FrameSubject(frame) + "damaged frame header";
    return false;
  }
  const uint64_t payload = entry.offset + sizeof(RecordingFrameHeader);
  if (!Decode(payload, header->depthBytes, depth, frame, "depth", error)) return false;
  if (truth == nullptr || !HasTruth()) return true;
  // Truth starts after the depth's padding: a depthBytes of 13 puts it 24 + 16 = 40 bytes past the
  // frame's start. If it fails, depth has already been filled.
  return Decode(payload + PaddedSize(header->depthBytes), header->truthBytes, truth, frame,
                "truth", error);
}

}  // namespace corvessa_recording
