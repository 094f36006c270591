// Enumeration errors and their xn* operations.
#include "platform/core/enumeration_errors.h"

#include <cstring>

namespace telvaro {

std::string EnumerationErrors::Text() const {
  std::string text;
  for (const std::string& line : lines_) {
    // The separator goes in front of a line once there is text, so "a" and "b" give "a\nb" with
    // nothing trailing.
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

HandleTable<EnumerationErrors>& EnumerationErrorsTable() {
  return ProcessTable<EnumerationErrors>();
}

void AddError(EnumerationErrors* errors, std::string line) {
  if (errors != nullptr) errors->Add(std::move(line));
}

XnStatus CopyTerminated(const std::string& text, char* buffer, uint32_t size) {
  if (buffer == nullptr) return StatusNullArgument;
  if (size == 0) return StatusBufferTooSmall;
  // The strict comparison leaves room for the terminator: seven bytes fit a buffer of eight, eight
  // do not.
  if (text.size() < size) {
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return StatusOk;
  }
  // text[length] is the first byte cut off. With the bytes 61 C3 A9 and size 3, length starts at 2
  // on the continuation byte A9 and backs off to 1, so only the 61 is copied.
  size_t length = size - 1;
  // Back off over continuation bytes so the cut text is still valid UTF-8.
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return StatusBufferTooSmall;
}

}  // namespace telvaro

using telvaro::CoreMutex;
using telvaro::EnumerationErrors;
using telvaro::EnumerationErrorsTable;

extern "C" XnStatus xnEnumerationErrorsAllocate(XnEnumerationErrors** errors) {
  if (errors == nullptr) return StatusNullArgument;
  const std::lock_guard lock(CoreMutex());
  const uint64_t id = telvaro::NewHandleId();
  // The table owns the object until xnEnumerationErrorsFree; the caller holds just the number.
  EnumerationErrorsTable().Insert(id, std::make_shared<EnumerationErrors>());
  *errors = telvaro::HandleOf<XnEnumerationErrors*>(id);
  return StatusOk;
}

extern "C" XnStatus xnEnumerationErrorsToString(XnEnumerationErrors* errors, char* buffer,
                                                uint32_t size) {
  const std::lock_guard lock(CoreMutex());
  const auto* found = EnumerationErrorsTable().Find(errors);
  if (found == nullptr) {
    // The buffer is emptied so the caller never reads old contents. The copy's own status is
    // dropped, so a bad handle is reported even with a null buffer.
    telvaro::CopyTerminated(std::string(), buffer, size);
    return StatusInvalidHandle;
  }
  return telvaro::CopyTerminated((*found)->Text(), buffer, size);
}

extern "C" void xnEnumerationErrorsFree(XnEnumerationErrors* errors) {
  const std::lock_guard lock(CoreMutex());
  // A null handle maps to 0, which is never given out, so freeing null or freeing twice removes
  // nothing.
  EnumerationErrorsTable().Erase(telvaro::IdOf(errors));
}
