// An analyzer of one's own: opens the sensor through the framework, reads
// its depth frames, takes the nearest pixel of each as the one user's point
// and takes the scene analysis over from corvessa-server by publishing it.
// When it stops, the server takes the analysis back.
//   g++ -std=c++20 own_analyzer.cpp $(pkg-config --cflags --libs corvessa telvaro)
//   own_analyzer CONNECTION [FRAMES]   (default 90 frames, 3 s at 30 fps)
#include <framework/telvaro.h>
#include <corvessa.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

struct ContextRelease {
  void operator()(XnContext* context) const { xnContextRelease(context); }
};
struct NodeRelease {
  void operator()(XnNode* node) const { xnProductionNodeRelease(node); }
};
struct QueryFree {
  void operator()(XnNodeQuery* query) const { xnNodeQueryFree(query); }
};
using Context = std::unique_ptr<XnContext, ContextRelease>;
using Node = std::unique_ptr<XnNode, NodeRelease>;
using Query = std::unique_ptr<XnNodeQuery, QueryFree>;

int Fail(const char* step, const char* why) {
  std::fprintf(stderr, "own_analyzer: %s failed: %s\n", step, why);
  return 1;
}

// The trivial analysis: the nearest pixel that has a depth, z in millimetres.
corvessa::Point Nearest(const XnDepthMetaData& frame) {
  corvessa::Point nearest{0, 0, 0};
  for (uint32_t y = 0; y < frame.map.yRes; ++y) {
    for (uint32_t x = 0; x < frame.map.xRes; ++x) {
      const int32_t z = frame.depth[y * frame.map.xRes + x];
      if (z != 0 && (nearest.z == 0 || z < nearest.z)) {
        nearest = {static_cast<int32_t>(x), static_cast<int32_t>(y), z};
      }
    }
  }
  return nearest;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("Usage: own_analyzer CONNECTION [FRAMES]\n", stderr);
    return 2;
  }
  const long frames = argc == 3 ? std::atol(argv[2]) : 90;

  // The context goes last: it is declared first.
  XnContextHandle newContext = nullptr;
  XnStatus status = xnInit(&newContext);
  if (status != StatusOk) return Fail("initializing the framework", xnGetStatusString(status));
  const Context context(newContext);

  XnNodeQuery* newQuery = nullptr;
  xnNodeQueryAllocate(&newQuery);
  const Query query(newQuery);
  xnNodeQuerySetCreationInfo(query.get(), argv[1]);
  XnNodeHandle newDevice = nullptr;
  status =
      xnCreateAnyProductionTree(context.get(), kNodeTypeDevice, query.get(), &newDevice, nullptr);
  if (status != StatusOk) return Fail("opening the sensor", xnGetStatusString(status));
  const Node device(newDevice);
  XnNodeHandle newDepth = nullptr;
  status = xnCreateDepthGenerator(context.get(), &newDepth, nullptr, nullptr);
  if (status != StatusOk) return Fail("creating the depth generator", xnGetStatusString(status));
  const Node depth(newDepth);
  status = xnStartGenerating(depth.get());
  if (status != StatusOk) return Fail("starting the depth generator", xnGetStatusString(status));

  corvessa::Block block;
  const corvessa::Status opened = block.Open(argv[1]);
  if (opened != corvessa::kOk) return Fail("opening the block", corvessa::StatusText(opened));

  for (long i = 0; i < frames; ++i) {
    status = xnWaitOneUpdateAll(context.get(), depth.get());
    if (status != StatusOk) return Fail("waiting for a frame", xnGetStatusString(status));
    XnDepthMetaData frame{};
    status = xnGetDepthMetaData(depth.get(), &frame);
    if (status != StatusOk) return Fail("reading the depth frame", xnGetStatusString(status));
    // Publishing every frame keeps the server in standby.
    const corvessa::Point nearest = Nearest(frame);
    block.Publish(frame.map.output.timestamp, {&nearest, 1});
  }
  std::printf("own_analyzer: published %ld frames; handing back\n", frames);
  return 0;
}
