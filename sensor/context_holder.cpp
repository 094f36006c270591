// The owning holder of a framework context handle.
#include "sensor/context_holder.h"

#include "sensor/on_context_shutdown.h"

// Swaps the held context for another, moving the reference and the shutdown registration together;
// Release is the same swap with null.
void ContextHolder::TakeOwnership(XnContextHandle context) {
  if (context != handle) {
    if (handle != nullptr) {
      xnContextUnregisterFromShutdown(handle, shutdownRegistration);
      xnContextRelease(handle);
      shutdownRegistration = nullptr;
    }
    if (context != nullptr) {
      xnContextAddRef(context);
      xnContextRegisterForShutdown(context, OnContextShutdown<ContextHolder>, this,
                                   &shutdownRegistration);
    }
    handle = context;
  }
  // Comes last, after the holder's own AddRef, so the context stays referenced throughout.
  if (context != nullptr) xnContextRelease(context);
}

void ContextHolder::Release() { TakeOwnership(nullptr); }
