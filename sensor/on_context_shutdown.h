// The shutdown notification that both holder kinds register with a context.
#pragma once

#include "framework/telvaro.h"

// Given to xnContextRegisterForShutdown with the registering holder as the
// cookie: empties that holder when the context shuts down. Makes no
// framework call, so nothing is unregistered or released.
template <typename Holder>
void OnContextShutdown(XnContextHandle /*context*/, void* cookie) {
  static_cast<Holder*>(cookie)->handle = nullptr;
}
