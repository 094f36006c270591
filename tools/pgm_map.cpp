// The PGM header grammar of Netpbm, restricted to 16-bit label maps, and a
// reader that never takes more memory than the header's map needs.
#include "tools/pgm_map.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace corvessa::tools {
namespace {

// Turns a binary 16-bit PGM into a map of labels, or into a message saying what is wrong.
// HeaderParser works on bytes in memory and tells an invalid header from one that is merely cut
// short. ReadPgmMapFile builds on that: it reads a chunk, parses from the first byte again and
// repeats until the header is whole, then checks the label count before it reads the samples. Its
// maps pass through ParsePgmMap at the end, so files and byte spans obey the same rules.
bool IsWhitespace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// A byte as the messages show it.
std::string Shown(uint8_t c) {
  if (c >= 0x21 && c <= 0x7E) return std::string("'") + static_cast<char>(c) + "'";
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(c));
  return text;
}

// Makes one pass over the bytes with a shared position and cannot resume: after kIncomplete the
// caller builds a new parser over more bytes. No message is set in that case.
class HeaderParser {
 public:
  HeaderParser(std::span<const uint8_t> bytes, std::string* error) : bytes_(bytes), error_(error) {}

  PgmHeaderResult Parse(PgmHeader* header) {
    // No bytes, or a lone 'P', may still grow into "P5"; another first byte cannot.
    if (bytes_.size() < 2) return bytes_.empty() || bytes_[0] == 'P' ? kMore : BadMagic();
    if (bytes_[0] != 'P' || bytes_[1] != '5') return BadMagic();
    pos_ = 2;
    PgmHeaderResult result = Number("the width", "after the magic number P5", &header->width);
    if (result != kDone) return result;
    result = Number("the height", "after the width", &header->height);
    if (result != kDone) return result;
    result = Number("maxval", "after the height", &header->maxval);
    if (result != kDone) return result;
    // PGM samples take two bytes only from maxval 256 up, and the size arithmetic below counts on
    // two.
    if (header->maxval < 256) {
      return Invalid("maxval " + std::to_string(header->maxval) +
                     " means 8-bit samples; a label map needs 16-bit ones (maxval 256 to 65535)");
    }
    // Exactly one whitespace character, or a comment with its line end.
    if (pos_ == bytes_.size()) return kMore;
    if (bytes_[pos_] == '#') {
      if (!SkipComment()) return kMore;
    } else if (IsWhitespace(bytes_[pos_])) {
      // Only one character is skipped, because the next byte is already a sample, even if its
      // value looks like a space or a line end.
      ++pos_;
    } else {
      return Invalid("no whitespace after maxval, found " + Shown(bytes_[pos_]));
    }
    // The offset of the first sample, counted from the start of the bytes.
    header->size = pos_;
    return kDone;
  }

 private:
  static constexpr PgmHeaderResult kDone = PgmHeaderResult::kComplete;
  static constexpr PgmHeaderResult kMore = PgmHeaderResult::kIncomplete;

  PgmHeaderResult Invalid(std::string message) {
    *error_ = std::move(message);
    return PgmHeaderResult::kInvalid;
  }

  PgmHeaderResult BadMagic() {
    const std::string_view magic(reinterpret_cast<const char*>(bytes_.data()),
                                 bytes_.size() < 2 ? bytes_.size() : 2);
    const char* kinds[] = {"a plain bitmap",
                           "a plain (ASCII) PGM",
                           "a plain PPM",
                           "a binary bitmap",
                           "",
                           "a binary PPM (colour)",
                           "a PAM"};
    // The digit indexes the table: '6' - '1' is 5, the colour PPM. The slot for '5' is empty
    // because Parse does not call this for P5.
    if (magic.size() == 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '7') {
      return Invalid(std::string("magic number ") + std::string(magic) + ": " +
                     kinds[magic[1] - '1'] + ", not a binary PGM (P5)");
    }
    return Invalid("not a PGM file (it does not start with the magic number P5)");
  }

  // Skips '#' up to and including the next CR or LF; false when the bytes end first.
  bool SkipComment() {
    while (pos_ < bytes_.size()) {
      const uint8_t c = bytes_[pos_++];
      if (c == '\n' || c == '\r') return true;
    }
    return false;
  }

  // Whitespace and comments (at least one), then a decimal number from 1
  // to 65535.
  PgmHeaderResult Number(const char* what, const char* where, uint32_t* value) {
    // Lets the test after the loop see whether anything separated the numbers: "P512" stops at
    // once with the position unchanged, while a comment alone is enough.
    const size_t start = pos_;
    for (;;) {
      if (pos_ == bytes_.size()) return kMore;
      if (bytes_[pos_] == '#') {
        if (!SkipComment()) return kMore;
      } else if (IsWhitespace(bytes_[pos_])) {
        ++pos_;
      } else {
        break;
      }
    }
    if (pos_ == start) {
      return Invalid(std::string("no whitespace ") + where + ", found " + Shown(bytes_[pos_]));
    }
    // There is a byte to look at here, as the loop above returns when they run out.
    if (!IsDigit(bytes_[pos_])) {
      return Invalid(std::string("expected ") + what + " (a decimal number), found " +
                     Shown(bytes_[pos_]));
    }
    uint32_t number = 0;
    for (; pos_ < bytes_.size() && IsDigit(bytes_[pos_]); ++pos_) {
      number = number * 10 + (bytes_[pos_] - '0');
      // Checked after each digit, so `number` stays at or below 65535 * 10 + 9 = 655359 and cannot
      // wrap, however many digits follow.
      if (number > kMaxPgmSide) {
        return Invalid(std::string(what) + " is over " + std::to_string(kMaxPgmSide));
      }
    }
    // The number may go on in bytes not read yet.
    if (pos_ == bytes_.size()) return kMore;
    if (number == 0) return Invalid(std::string(what) + " is 0");
    *value = number;
    return kDone;
  }

  // Borrowed, like the error string: both must outlive the parser.
  std::span<const uint8_t> bytes_;
  std::string* error_;
  size_t pos_ = 0;
};

uint64_t SampleBytes(const PgmHeader& header) {
  // Widened before multiplying: 65535 x 65535 samples take 8589672450 bytes, more than 32 bits
  // hold.
  return uint64_t{header.width} * header.height * sizeof(uint16_t);
}

bool CheckSize(const PgmHeader& header, std::string* error) {
  const uint64_t labels = uint64_t{header.width} * header.height;
  if (labels <= kMaxPgmLabels) return true;
  *error = std::to_string(header.width) + " x " + std::to_string(header.height) + " is " +
           std::to_string(labels) + " labels, more than the " + std::to_string(kMaxPgmLabels) +
           " a map may have";
  return false;
}

struct FileCloser {
  // unique_ptr does not call this for a null pointer, so a failed fopen closes nothing.
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Appends up to `wanted` bytes; false on a read error (with *error set).
bool ReadMore(std::FILE* file, size_t wanted, std::vector<uint8_t>* bytes, std::string* error) {
  const size_t old = bytes->size();
  bytes->resize(old + wanted);
  const size_t got = std::fread(bytes->data() + old, 1, wanted, file);
  // Drops the part that was not filled, so the vector's size is the number of bytes really read.
  bytes->resize(old + got);
  // A short read at the end of the file is a success; callers find out through feof or the size.
  if (got < wanted && std::ferror(file)) {
    *error = std::string("read failed: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

PgmHeaderResult ParsePgmHeader(std::span<const uint8_t> bytes, PgmHeader* header,
                               std::string* error) {
  // Parsed into a local, so the caller's header stays untouched unless the whole header is good.
  PgmHeader parsed;
  const PgmHeaderResult result = HeaderParser(bytes, error).Parse(&parsed);
  if (result == PgmHeaderResult::kComplete) *header = parsed;
  return result;
}

bool ParsePgmMap(std::span<const uint8_t> bytes, PgmMap* map, std::string* error) {
  PgmHeader header;
  const PgmHeaderResult result = ParsePgmHeader(bytes, &header, error);
  if (result == PgmHeaderResult::kIncomplete) {
    *error = bytes.empty() ? "empty file" : "the file ends inside the header";
    return false;
  }
  // The order matters: the header is filled in only when the result is complete, so the size is
  // checked last.
  if (result == PgmHeaderResult::kInvalid || !CheckSize(header, error)) return false;
  const uint64_t needed = SampleBytes(header);
  // Cannot wrap below zero, as a complete header ends within the bytes.
  const uint64_t present = bytes.size() - header.size;
  if (present < needed) {
    *error = "truncated: " + std::to_string(header.width) + " x " + std::to_string(header.height) +
             " needs " + std::to_string(needed) + " bytes of samples, the file has " +
             std::to_string(present);
    return false;
  }
  if (present > needed) {
    *error = "data after the samples (a file holds one map)";
    return false;
  }
  map->width = header.width;
  map->height = header.height;
  // `needed` counts bytes, two for a label.
  map->labels.resize(static_cast<size_t>(needed / 2));
  const uint8_t* samples = bytes.data() + header.size;
  for (size_t i = 0; i < map->labels.size(); ++i) {
    // The high byte comes first: 0x01 0x2C is 1 * 256 + 44 = 300.
    const auto label = static_cast<uint16_t>(samples[2 * i] << 8 | samples[2 * i + 1]);
    // By now the map has its size and the labels before this one, so its contents mean nothing to
    // a caller that gets false.
    if (label > header.maxval) {
      *error = "sample " + std::to_string(label) + " at column " +
               std::to_string(i % header.width) + ", row " + std::to_string(i / header.width) +
               " is over maxval " + std::to_string(header.maxval);
      return false;
    }
    map->labels[i] = label;
  }
  return true;
}

bool ReadPgmMapFile(const char* path, PgmMap* map, std::string* error) {
  const File file(std::fopen(path, "rb"));
  if (file == nullptr) {
    *error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  constexpr size_t kChunk = 4096;
  std::vector<uint8_t> bytes;
  PgmHeader header;
  for (;;) {
    if (!ReadMore(file.get(), kChunk, &bytes, error)) return false;
    const bool ended = std::feof(file.get()) != 0;
    const PgmHeaderResult result = ParsePgmHeader(bytes, &header, error);
    if (result == PgmHeaderResult::kInvalid) return false;
    if (result == PgmHeaderResult::kComplete) break;
    // Stops a comment without an end from being read into memory without limit. It is tested only
    // while the header is still incomplete.
    if (bytes.size() > kMaxPgmHeaderBytes) {
      *error = "the header is longer than " + std::to_string(kMaxPgmHeaderBytes) + " bytes";
      return false;
    }
    // The file ended inside its header; ParsePgmMap is called for its message.
    if (ended) return ParsePgmMap(bytes, map, error);
  }
  // Comes before the read below, which allocates as much as the header asks for.
  if (!CheckSize(header, error)) return false;
  // The samples and one byte more, which must not exist.
  const uint64_t total = header.size + SampleBytes(header) + 1;
  // For a 2 x 2 map with the 13-byte header "P5 2 2 65535" and its line end, `total` is 13 + 8 + 1
  // = 22, while a proper file has 21 bytes. Reaching the end early is therefore the normal case.
  if (bytes.size() < total && !std::feof(file.get()) &&
      !ReadMore(file.get(), static_cast<size_t>(total - bytes.size()), &bytes, error)) {
    return false;
  }
  // The first chunks may hold far more than a small map; the one extra byte left is enough for
  // ParsePgmMap to report data after the samples.
  if (bytes.size() > total) bytes.resize(static_cast<size_t>(total));
  return ParsePgmMap(bytes, map, error);
}

}  // namespace corvessa::tools
