// A shared object in a module folder that exports no module entry point.
extern "C" __attribute__((visibility("default"))) int NotAModuleAnswer() { return 42; }
