// The mapping of a framework name (any text of up to 259 bytes) to the name
// of its POSIX shared-memory object: deterministic, injective, and always a
// single file name inside /dev/shm.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "framework/telvaro.h"

namespace telvaro {

// What a named object holds; its letter keeps a mutex and a memory object of
// one name apart.
enum class ObjectKind : char {
  kMutex = 'm',
  kMemory = 's',
};

// Longest framework name, in bytes (260 with the terminator).
constexpr size_t kMaxNameBytes = 259;
// Longest object name after its leading '/' that glibc's shm_open accepts.
constexpr size_t kMaxObjectNameBytes = 255;
inline constexpr char kObjectNamePrefix[] = "telvaro";

// Short form: "/telvaro.<kind>.<percent-encoding of name>", every byte outside
// [A-Za-z0-9._-] written as %XX (upper-case hex), when it fits 255 bytes.
// Long form otherwise: "/telvaro.<kind>~<head>~<SHA-256 of name, 64 hex>",
// head being the longest prefix of the encoding made of whole escapes that
// fills the 255 bytes. '~' never occurs in the short form, so the forms never
// meet. StatusOsSharedMemoryNameTooLong for a name over kMaxNameBytes.
XnStatus MakeObjectName(std::string_view name, ObjectKind kind, std::string* objectName);

}  // namespace telvaro
