// libFuzzer target for the INI parser: any bytes as a settings text, with a
// section and key taken from the input, must give a status and, when found,
// a value inside the text with the documented shape.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>

#include "platform/os/ini_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string section = input.ConsumeRandomLengthString(32);
  const std::string key = input.ConsumeRandomLengthString(32);
  const std::string text = input.ConsumeRemainingBytesAsString();

  std::string_view value;
  const XnStatus status = telvaro::FindIniValue(text, section, key, &value);
  if (status == StatusOsIniKeyNotFound) return 0;
  if (status != StatusOk) __builtin_trap();
  const bool inside =
      value.data() >= text.data() && value.data() + value.size() <= text.data() + text.size();
  if (!inside || value.find('\n') != std::string_view::npos ||
      value.find('\0') != std::string_view::npos) {
    __builtin_trap();
  }
  if (!value.empty() && (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' ||
                         value.back() == '\t')) {
    __builtin_trap();
  }
  uint32_t number = 0;
  if (telvaro::ParseIniUnsigned(value, &number) == StatusOk &&
      value.find_first_not_of("0123456789") != std::string_view::npos) {
    __builtin_trap();
  }
  return 0;
}
