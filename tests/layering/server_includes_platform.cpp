// Server code that reaches into the platform. It must not build: the server's
// include roots hold the framework contract and the system's own folders only
// (a test builds it and expects the include to fail).
#include "platform/ipc/named_object.h"
