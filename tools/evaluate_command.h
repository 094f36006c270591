// corvessa evaluate: scores a scene-analysis module (and, when asked, the
// built-in baseline) on sources that carry per-pixel ground truth.
#pragma once

namespace corvessa::tools {

// argv[0] is "evaluate". Exit status: 0 every source scored, 1 failure, 2 bad usage.
int RunEvaluateCommand(int argc, char** argv);

}  // namespace corvessa::tools
