// SIGTERM and SIGINT as a request to stop the bridge: blocked, so that no
// thread of the DDS library is ever interrupted, and taken when the loop asks.
#pragma once

namespace corvessa::tools {

// Blocks SIGTERM and SIGINT in the calling thread, and so in every thread it
// starts later; call it before the first DDS entity is made. They stay
// blocked until the process ends. False when the mask could not be set.
bool BlockStopSignals();

// Whether SIGTERM or SIGINT arrived; takes it, and stays true once true.
bool StopRequested();

// Sleeps until SIGTERM or SIGINT arrives (at once when one already did).
void WaitForStopRequest();

}  // namespace corvessa::tools
