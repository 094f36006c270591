// Writing a recording.
#include "recording/recording_writer.h"

#include "recording/frame_codec.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvessa_recording {
namespace {


// A negative level leaves the literals (the low bytes, mostly sensor noise) unencoded: on the
// simulated scenes a 640x480 depth plane then takes 1.78:1 instead of 1.91:1 at level 1,
// but decodes in 0.28 ms instead of 0.46 and compresses in 0.8 ms instead of 1.2.
constexpr int kCompressionLevel = -1;
constexpr uint8_t kPadding[8] = {};

}  // namespace

// Without Finish the file is closed with no index or trailer, and a reader finds its frames by
// walking their headers.
RecordingWriter::~RecordingWriter() {
  if (fd_ >= 0) close(fd_);
}

// Checks the size and source and sets up the compressor before opening the file, so a refusal
// there leaves nothing behind.
bool RecordingWriter::Create(const std::string& path, const XnDepthIntrinsics& intrinsics,
                             bool hasTruth, const std::string& source, std::string* error) {

  path_ = path;
  if (intrinsics.xRes == 0 || intrinsics.yRes == 0 || intrinsics.xRes > kMaxSide ||
      intrinsics.yRes > kMaxSide) {
    *error = Subject() + "the source's frame size " + std::to_string(intrinsics.xRes) + "x" +
             std::to_string(intrinsics.yRes) + " cannot be recorded";
    return false;
  }
  if (source.size() >= kSourceCapacity) {
    *error = Subject() + "the source's connection string is longer than " +
             std::to_string(kSourceCapacity - 1) + " bytes";
    return false;
  }
  context_.reset(ZSTD_createCCtx());
  if (context_ == nullptr ||
      ZSTD_isError(ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_compressionLevel,
                                          kCompressionLevel)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_checksumFlag, 1))) {
    *error = Subject() + "the compressor cannot be set up";
    return false;
  }
  // O_EXCL: a recording never replaces what is there, the user's data or not.
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    *error = Subject() + "cannot be created: " + std::strerror(errno);
    return false;
  }
  // Set before the header is written, so a caller can tell there is a file to remove even when
  // that write fails.
  created_ = true;
  std::memcpy(header_.magic, kFileMagic, sizeof(header_.magic));
  header_.version = kVersion;
  header_.headerSize = sizeof(header_);
  header_.width = intrinsics.xRes;
  header_.height = intrinsics.yRes;
  header_.flags = hasTruth ? kFlagHasTruth : 0;
  header_.focalX = intrinsics.focalX;
  header_.focalY = intrinsics.focalY;
  header_.centreX = intrinsics.centreX;
  header_.centreY = intrinsics.centreY;
  // header_ started zeroed and source is at most 255 bytes, so a NUL follows it.
  std::memcpy(header_.source, source.data(), source.size());
  // ZSTD_compressBound covers the worst case, so a plane of pure noise does not fail for lack of
  // room.
  const size_t bound = ZSTD_compressBound(size_t{header_.width} * header_.height * 2);
  plane_.resize(size_t{header_.width} * header_.height * 2);
  depthBuffer_.resize(bound);
  truthBuffer_.resize(hasTruth ? bound : 0);
  if (!WriteAll(&header_, sizeof(header_))) {
    *error = Subject() + "cannot be written: " + std::strerror(errno);
    return false;
  }
  return true;
}

// Both planes pass through plane_, so they are compressed one after the other. ZSTD_compress2
// keeps the level and checksum set in Create and stores the content size in the frame, which the
// reader compares with the plane's size.
bool RecordingWriter::Compress(const uint16_t* pixels, uint32_t* bytes,
                               std::vector<uint8_t>* target) {
  EncodePlane(pixels, header_.width, header_.height, plane_.data());
  const size_t size =
      ZSTD_compress2(context_.get(), target->data(), target->size(), plane_.data(), plane_.size());
  if (ZSTD_isError(size)) return false;
  *bytes = static_cast<uint32_t>(size);
  return true;
}

bool RecordingWriter::Append(uint32_t frameId, uint64_t timestamp, const uint16_t* depth,
                             const uint16_t* truth, std::string* error) {
  const std::string frame = Subject() + "frame " + std::to_string(index_.size()) + ": ";
  // Equal timestamps pass; a falling one would make the reader reject the index, or stop early
  // when rebuilding it.
  if (!index_.empty() && timestamp < index_.back().timestamp) {
    *error = frame + "its timestamp " + std::to_string(timestamp) + " is before the last one";
    return false;
  }
  RecordingFrameHeader record{kFrameMagic, frameId,
                                                  timestamp, 0, 0};
  const bool hasTruth = (header_.flags & kFlagHasTruth) != 0;
  // Each plane has its own output buffer because both must last until the single write. Without
  // the flag truth is not looked at.
  if (!Compress(depth, &record.depthBytes, &depthBuffer_) ||
      (hasTruth && !Compress(truth, &record.truthBytes, &truthBuffer_))) {
    *error = frame + "cannot be compressed";
    return false;
  }
  // One write for the whole frame, so that a killed recorder leaves it whole or not at all
  // (a partial one is recognised by its sizes and left out).
  const iovec parts[] = {
      {&record, sizeof(record)},
      {depthBuffer_.data(), record.depthBytes},
      {const_cast<uint8_t*>(kPadding), PaddedSize(record.depthBytes) - record.depthBytes},
      {truthBuffer_.data(), record.truthBytes},
      {const_cast<uint8_t*>(kPadding), PaddedSize(record.truthBytes) - record.truthBytes},
  };
  // The total is a multiple of 8: a depth of 13 bytes without truth gives 24 + 13 + 3 + 0 + 0 =
  // 40.
  size_t total = 0;
  for (const iovec& part : parts) total += part.iov_len;
  const ssize_t written = writev(fd_, parts, std::size(parts));
  if (written != static_cast<ssize_t>(total)) {
    *error = frame + "cannot be written: " + (written < 0 ? std::strerror(errno) : "disk full");
    return false;
  }
  // Added only after the full write, so the index lists whole frames; offset_ is still this
  // frame's start here.
  index_.push_back({offset_, timestamp});
  offset_ += total;
  return true;
}

bool RecordingWriter::Finish(std::string* error) {
  // Made before the index is written, because WriteAll advances offset_. After two 40-byte frames
  // offset_ is 320 + 80 = 400; the index takes 32 bytes and the trailer 24, giving a 456-byte
  // file.
  const RecordingTrailer trailer = [&] {
    RecordingTrailer made{offset_, index_.size(), {}};
    std::memcpy(made.magic, kTrailerMagic, sizeof(made.magic));
    return made;
  }();
  const bool written =
      WriteAll(index_.data(), index_.size() * sizeof(index_[0])) &&
      WriteAll(&trailer, sizeof(trailer));
  // close can report a delayed write error, so its result counts. fd_ becomes -1 even on failure,
  // to keep the destructor from closing it again.
  const int closed = close(fd_);
  fd_ = -1;
  if (!written || closed != 0) {
    *error = Subject() + "the index cannot be written: " + std::strerror(errno);
    return false;
  }
  return true;
}

// Repeats after short writes and adds each accepted piece to offset_, which Append and Finish rely
// on for frame and index positions.
bool RecordingWriter::WriteAll(const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = write(fd_, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<size_t>(written);
    offset_ += static_cast<uint64_t>(written);
  }
  return true;
}

uint64_t RecordingWriter::RawBytes() const {
  const uint64_t planes = (header_.flags & kFlagHasTruth) != 0 ? 2 : 1;
  // For 100 frames of 640x480 with truth this gives 100 * 640 * 480 * 2 * 2 = 122880000 bytes.
  return index_.size() * uint64_t{header_.width} * header_.height * sizeof(uint16_t) * planes;
}

}  // namespace corvessa_recording
