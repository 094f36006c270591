// Prints the users' points of the next three frames of a sensor's shared block.
#include <corvessa.hpp>
#include <cstdio>

int main(int argc, char** argv) {
  corvessa::Block block;
  if (argc < 2 || block.Open(argv[1]) != corvessa::kOk) return 1;
  corvessa::Snapshot frame{};
  for (int i = 0; i < 3; ++i) {
    if (block.WaitNewer(frame.timestamp, 2000, frame) != corvessa::kOk) return 1;
    std::printf("%llu:", static_cast<unsigned long long>(frame.timestamp));
    for (uint32_t p = 0; p < frame.pointCount; ++p)
      std::printf(" (%d, %d)", frame.points[p].x, frame.points[p].y);
    std::printf("\n");
  }
}
