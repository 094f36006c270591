// Points of the framework's 3-D type.
#include "framework/telvaro.h"

extern "C" XnPoint3D xnCreatePoint3D(float x, float y, float z) { return XnPoint3D{x, y, z}; }
