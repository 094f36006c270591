// xnOSReadIntFromINI, xnOSReadStringFromINI and xnOSForEachINIEntry: the file is read whole (at
// most kMaxIniFileSize bytes) and handed to the parser of ini_parser.h.
// On any failure the output is left untouched.
#include <cstring>
#include <string>
#include <string_view>

#include "framework/telvaro.h"
#include "platform/os/file_contents.h"
#include "platform/os/ini_parser.h"

namespace {

// `value` points into `contents`. Statuses of ReadFileContents and
// FindIniValue.
XnStatus ReadIniValue(const char* file, const char* section, const char* key, std::string* contents,
                      std::string_view* value) {
  const XnStatus status = telvaro::ReadFileContents(file, telvaro::kMaxIniFileSize, contents);
  if (status != StatusOk) return status;
  // The value found is a view into *contents, so the caller must keep that string alive and
  // unchanged while using it.
  return telvaro::FindIniValue(*contents, section, key, value);
}

}  // namespace

extern "C" XnStatus xnOSReadIntFromINI(const char* file, const char* section, const char* key,
                                       uint32_t* value) {
  if (file == nullptr || section == nullptr || key == nullptr || value == nullptr) {
    return StatusNullArgument;
  }
  // Declared here because `text` points into it until the number is parsed.
  std::string contents;
  std::string_view text;
  const XnStatus status = ReadIniValue(file, section, key, &contents, &text);
  if (status != StatusOk) return status;
  // The parser stores a number only when the whole text is valid, so a bad value leaves *value as
  // it was.
  return telvaro::ParseIniUnsigned(text, value);
}

extern "C" XnStatus xnOSReadStringFromINI(const char* file, const char* section, const char* key,
                                          char* buffer, uint32_t capacity) {
  if (file == nullptr || section == nullptr || key == nullptr || buffer == nullptr) {
    return StatusNullArgument;
  }
  std::string contents;
  std::string_view text;
  const XnStatus status = ReadIniValue(file, section, key, &contents, &text);
  if (status != StatusOk) return status;
  // Strictly less than capacity leaves room for the NUL: a 4-byte value needs capacity 5, and
  // capacity 0 refuses even an empty value. The test comes before the first write, so a refused
  // buffer stays untouched.
  if (text.size() >= capacity) return StatusBufferTooSmall;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return StatusOk;
}

extern "C" XnStatus xnOSForEachINIEntry(const char* file, XnOSIniEntryVisitor visitor,
                                        void* cookie) {
  if (file == nullptr || visitor == nullptr) return StatusNullArgument;
  std::string contents;
  const XnStatus status = telvaro::ReadFileContents(file, telvaro::kMaxIniFileSize, &contents);
  if (status != StatusOk) return status;
  // The walk takes a plain function pointer, so the lambda can capture nothing; the visitor and
  // its cookie travel through this struct instead.
  struct Visit {
    XnOSIniEntryVisitor visitor;
    void* cookie;
  } visit{visitor, cookie};
  telvaro::ForEachIniEntry(
      contents,
      [](const telvaro::IniEntry& entry, void* state) {
        const auto& v = *static_cast<const Visit*>(state);
        // The views are not NUL-terminated, so each is copied into a temporary string. These die
        // at the end of this statement, so the visitor must copy what it wants to keep. The
        // section is "" for a key under no good header.
        v.visitor(std::string(entry.section).c_str(), std::string(entry.key).c_str(),
                  std::string(entry.value).c_str(), v.cookie);
        // False keeps the walk going to the end of the text, so repeated keys are all reported,
        // unlike in the two reads above.
        return false;
      },
      &visit);
  return StatusOk;
}
