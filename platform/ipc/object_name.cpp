// Percent-encoding plus a digest for names too long to encode in full.
#include "platform/ipc/object_name.h"

#include <utility>

#include "platform/ipc/sha256.h"

namespace telvaro {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The test uses plain ASCII ranges, so no locale can change a name. '%', '~' and '/' fall outside
// the set, which leaves '%' to mark escapes and '~' to separate the parts of the long form.
bool KeptAsIs(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         (byte >= '0' && byte <= '9') || byte == '.' || byte == '_' || byte == '-';
}

std::string PercentEncode(std::string_view name) {
  std::string encoded;
  encoded.reserve(name.size() * 3);
  for (const char c : name) {
    // Without the unsigned cast, a byte over 0x7F could be negative and index outside kHexDigits.
    // Byte 0xC3 becomes "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if (KeptAsIs(byte)) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHexDigits[byte >> 4];
      encoded += kHexDigits[byte & 0xF];
    }
  }
  return encoded;
}

}  // namespace

XnStatus MakeObjectName(std::string_view name, ObjectKind kind, std::string* objectName) {
  if (name.size() > kMaxNameBytes) return StatusOsSharedMemoryNameTooLong;
  const std::string encoded = PercentEncode(name);
  std::string result = "/";
  result += kObjectNamePrefix;
  result += '.';
  result += static_cast<char>(kind);
  // The limit excludes the leading '/' (the -1) but counts the '.' still to be added (the +1).
  // "/telvaro.s" leaves room for 245 encoded bytes.
  if (result.size() - 1 + 1 + encoded.size() <= kMaxObjectNameBytes) {
    result += '.';
    result += encoded;
    *objectName = std::move(result);
    return StatusOk;
  }

  constexpr size_t kDigestHexBytes = 64;
  result += '~';
  // For "/telvaro.s~" this is 255 - 10 - 1 - 64 = 180 bytes.
  const size_t headRoom = kMaxObjectNameBytes - (result.size() - 1) - 1 - kDigestHexBytes;
  size_t headSize = 0;
  while (headSize < encoded.size()) {
    // A '%' here always starts an escape, since a literal one was encoded as "%25". Stepping over
    // all three bytes keeps the cut from splitting it, so the head may end up to two bytes short.
    const size_t step = encoded[headSize] == '%' ? 3 : 1;
    if (headSize + step > headRoom) break;
    headSize += step;
  }
  result.append(encoded, 0, headSize);
  result += '~';
  for (const uint8_t byte : Sha256(name)) {
    result += kHexDigits[byte >> 4];
    result += kHexDigits[byte & 0xF];
  }
  *objectName = std::move(result);
  return StatusOk;
}

}  // namespace telvaro
