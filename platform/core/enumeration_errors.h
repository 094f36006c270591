// Enumeration errors: what each failed candidate of a node creation said, one line each.
#pragma once

#include <string>
#include <vector>

#include "framework/telvaro.h"
#include "platform/core/handle_table.h"

namespace telvaro {

class EnumerationErrors {
 public:
  void Add(std::string line) { lines_.push_back(std::move(line)); }
  // The lines joined by '\n', without a trailing newline; empty when nothing failed.
  std::string Text() const;

 private:
  std::vector<std::string> lines_;
};

HandleTable<EnumerationErrors>& EnumerationErrorsTable();

// Adds `line` to `errors`; a null `errors` (the caller asked for none) drops it.
void AddError(EnumerationErrors* errors, std::string line);

// Copies `text` into `buffer` of `size` bytes, always terminated. StatusBufferTooSmall when
// it had to cut (never inside a UTF-8 sequence); StatusNullArgument for a null buffer.
XnStatus CopyTerminated(const std::string& text, char* buffer, uint32_t size);

}  // namespace telvaro
