// The owning holder of a framework context handle.
#pragma once

#include "framework/telvaro.h"

// While `handle` is non-null the holder owns one reference to the context
// and one shutdown registration with it, whose cookie is the holder; the
// shutdown notification empties it. Registered by its address, so neither
// copied nor moved.
struct ContextHolder {
  XnContextHandle handle = nullptr;
  XnCallbackHandle shutdownRegistration = nullptr;

  ContextHolder() = default;
  ContextHolder(const ContextHolder&) = delete;
  ContextHolder& operator=(const ContextHolder&) = delete;
  ~ContextHolder() { Release(); }

  // Holds `context` (may be null), taking over the one reference the caller
  // holds to it: that reference is dropped also when `context` is the one
  // already held. A different held context is unregistered and released.
  void TakeOwnership(XnContextHandle context);
  // Unregisters and releases the held context; no call when empty.
  void Release();
};
