// Building a record in a fixed buffer: bounded appends, then the line-break
// and cut fix-ups over the finished text.
#include "platform/log/log_record.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/log/utc_time.h"

namespace telvaro {

namespace {

constexpr std::string_view kCutMark = "...";
constexpr size_t kBodyLimit = kLogRecordCapacity - 1;  // all but the LF
constexpr char kUnformattable[] = "(unformattable text)";

const char* SeverityWord(XnLogSeverity severity) {
  switch (severity) {
    case kLogSeverityVerbose:
      return "VERBOSE";
    case kLogSeverityInfo:
      return "INFO";
    case kLogSeverityWarning:
      return "WARNING";
    case kLogSeverityError:
      return "ERROR";
    default:
      return nullptr;
  }
}

const char* BaseName(const char* path) {
  if (path == nullptr) return "?";
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

// Appends to a record; the record is cut when it ends up longer than
// kLogRecordCapacity with its LF.
class RecordWriter {
 public:
  explicit RecordWriter(LogRecordBuffer& buffer) : buffer_(buffer) {}

  size_t used() const { return used_; }

  // False when vsnprintf fails; nothing is appended then.
  bool AppendFormatted(const char* format, va_list arguments) {
    const size_t room = buffer_.size() - used_;  // the text and vsnprintf's NUL
    const int length = std::vsnprintf(buffer_.data() + used_, room, format, arguments);
    if (length < 0) return false;
    const auto wanted = static_cast<size_t>(length);
    if (wanted >= room) {
      cut_ = true;
      used_ = buffer_.size() - 1;
    } else {
      used_ += wanted;
    }
    return true;
  }

  void Append(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list arguments;
    va_start(arguments, format);
    AppendFormatted(format, arguments);
    va_end(arguments);
  }

  // Drops one LF at the end of what was appended since `from`, unless cut.
  void DropTrailingNewline(size_t from) {
    if (!cut_ && used_ > from && buffer_[used_ - 1] == '\n') --used_;
  }

  // Makes the record one line, cut to kLogRecordCapacity, and returns its
  // length.
  size_t Finish() {
    if (used_ > kBodyLimit) {
      cut_ = true;
      used_ = kBodyLimit;
    }
    for (size_t i = 0; i < used_; ++i) {
      if (buffer_[i] == '\n' || buffer_[i] == '\r') buffer_[i] = ' ';
    }
    if (cut_) {
      std::memcpy(buffer_.data() + used_ - kCutMark.size(), kCutMark.data(), kCutMark.size());
    }
    buffer_[used_] = '\n';
    return used_ + 1;
  }

 private:
  LogRecordBuffer& buffer_;
  size_t used_ = 0;
  bool cut_ = false;
};

}  // namespace

size_t FormatLogRecord(LogRecordBuffer& buffer, std::chrono::system_clock::time_point time,
                       XnLogSeverity severity, const char* mask, const char* file, uint32_t line,
                       const char* format, va_list arguments) {
  RecordWriter writer(buffer);
  const UtcTime utc = ToUtcTime(time);
  writer.Append("%04d-%02u-%02u %02u:%02u:%02u.%03u ", utc.year, utc.month, utc.day, utc.hour,
                utc.minute, utc.second, utc.millisecond);
  if (const char* word = SeverityWord(severity)) {
    writer.Append("%-7s ", word);
  } else {
    writer.Append("%-7d ", severity);
  }
  writer.Append("[%s] %s:%u ", mask, BaseName(file), line);
  const size_t textStart = writer.used();
  if (writer.AppendFormatted(format, arguments)) {
    writer.DropTrailingNewline(textStart);
  } else {
    writer.Append("%s", kUnformattable);
  }
  return writer.Finish();
}

}  // namespace telvaro
