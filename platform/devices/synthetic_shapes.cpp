// Ray casting of capsules and ellipsoids. Each shape is moved into camera coordinates once;
// per pixel the ray (X, Y, 1) is intersected analytically in single precision, so the ray
// parameter is the depth itself. The formulas are written once over a lane type: four SSE2
// lanes where the machine has them, else plain float, with the same operations in the same
// order.
#include "platform/devices/synthetic_shapes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "platform/devices/synthetic_noise.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace telvaro {
namespace {

constexpr double kNearestM = 0.05;  // bounds reaching nearer than this are not drawn
constexpr float kMiss = 1e9f;       // the depth of a miss: never wins the depth test

#if !defined(__SSE2__)
// Lane operations on plain floats, the lane type where the machine has no SSE2 (only then:
// unused functions of this file would fail a warning-free build).
inline float Sqrt(float x) { return std::sqrt(x); }
inline float Max(float a, float b) { return a > b ? a : b; }
inline float Min(float a, float b) { return a < b ? a : b; }
inline float Select(bool mask, float a, float b) { return mask ? a : b; }
inline bool Select(bool mask, bool a, bool b) { return mask ? a : b; }
inline bool All(bool mask) { return mask; }
#else
// Four float lanes and their comparison masks.
struct Mask4 {
  __m128 v;
  friend Mask4 operator&(Mask4 a, Mask4 b) { return {_mm_and_ps(a.v, b.v)}; }
  friend Mask4 operator|(Mask4 a, Mask4 b) { return {_mm_or_ps(a.v, b.v)}; }
};

struct Float4 {
  __m128 v;
  Float4(__m128 value) : v(value) {}              // NOLINT: lanes convert implicitly
  Float4(float value) : v(_mm_set1_ps(value)) {}  // NOLINT: constants broadcast
  friend Float4 operator+(Float4 a, Float4 b) { return _mm_add_ps(a.v, b.v); }
  friend Float4 operator-(Float4 a, Float4 b) { return _mm_sub_ps(a.v, b.v); }
  friend Float4 operator*(Float4 a, Float4 b) { return _mm_mul_ps(a.v, b.v); }
  friend Float4 operator/(Float4 a, Float4 b) { return _mm_div_ps(a.v, b.v); }
  friend Float4 operator-(Float4 a) { return _mm_sub_ps(_mm_setzero_ps(), a.v); }
  friend Mask4 operator<(Float4 a, Float4 b) { return {_mm_cmplt_ps(a.v, b.v)}; }
  friend Mask4 operator<=(Float4 a, Float4 b) { return {_mm_cmple_ps(a.v, b.v)}; }
  friend Mask4 operator>(Float4 a, Float4 b) { return {_mm_cmpgt_ps(a.v, b.v)}; }
};

inline Float4 Sqrt(Float4 x) { return _mm_sqrt_ps(x.v); }
// As the float versions: a < b ? a : b, which is what minps and maxps compute.
inline Float4 Max(Float4 a, Float4 b) { return _mm_max_ps(a.v, b.v); }
inline Float4 Min(Float4 a, Float4 b) { return _mm_min_ps(a.v, b.v); }
inline Float4 Select(Mask4 mask, Float4 a, Float4 b) {
  return _mm_or_ps(_mm_and_ps(mask.v, a.v), _mm_andnot_ps(mask.v, b.v));
}
inline bool All(Mask4 mask) { return _mm_movemask_ps(mask.v) == 0xF; }
inline Mask4 Select(Mask4 mask, Mask4 a, Mask4 b) {
  return {_mm_or_ps(_mm_and_ps(mask.v, a.v), _mm_andnot_ps(mask.v, b.v))};
}
#endif

// Ray (X, Y, 1) from the origin against the sphere with rd . (origin - centre) = rdoc and
// |origin - centre|^2 - r^2 = cc.
template <typename F>
F Sphere(F rdrd, F rdoc, F cc) {
  const F h = rdoc * rdoc - rdrd * cc;
  return Select(h < F(0.0f), F(kMiss), (-rdoc - Sqrt(Max(h, F(0.0f)))) / rdrd);
}

// The columns X of row Y where h(X) = c2 X^2 + c1 X + c0 >= 0, when that is an interval.
// False when no ray of the row meets the shape; [-inf, inf] when the set is not bounded.
bool QuadraticSpan(double c2, double c1, double c0, double* low, double* high) {
  if (c2 >= 0.0) {
    *low = -HUGE_VAL;
    *high = HUGE_VAL;
    return true;
  }
  const double discriminant = c1 * c1 - 4.0 * c2 * c0;
  if (discriminant < 0.0) return false;
  const double root = std::sqrt(discriminant);
  *low = (-c1 + root) / (2.0 * c2);
  *high = (-c1 - root) / (2.0 * c2);
  return true;
}

// A capsule from a to b in camera space: the infinite cylinder first, then the end sphere
// on the side where the cylinder hit lies outside the segment (the nearer end when the ray
// runs along the axis).
struct CapsuleRaster {
  float ba[3], oa[3], ob[3];
  float baba, baoa, cylinderC, capAC, capBC;
  Vec3 baD, oaD;  // for the row spans, in double precision
  double babaD, baoaD, cylinderCD;

  struct Row {
    float yy1, baY, oaY, obY;
  };
  Row AtRow(float y) const {
    return {y * y + 1.0f, ba[1] * y + ba[2], oa[1] * y + oa[2], ob[1] * y + ob[2]};
  }
  // The capsule lies within its infinite cylinder, whose row span is a quadratic's.
  bool Span(double y, double* low, double* high) const {
    const double p = baD.x;
    const double q = baD.y * y + baD.z;
    const double s = oaD.x;
    const double w = oaD.y * y + oaD.z;
    const double beta = babaD * s - baoaD * p;
    const double beta0 = babaD * w - baoaD * q;
    const double c = cylinderCD;
    return QuadraticSpan(beta * beta - c * (babaD - p * p), 2.0 * beta * beta0 + 2.0 * c * p * q,
                         beta0 * beta0 - c * (babaD * (y * y + 1.0) - q * q), low, high);
  }
  template <typename F>
  F Depth(const Row& r, F x) const {
    const F rdrd = x * x + r.yy1;
    const F bard = F(ba[0]) * x + r.baY;
    const F rdoa = F(oa[0]) * x + r.oaY;
    const F rdob = F(ob[0]) * x + r.obY;
    const F a = F(baba) * rdrd - bard * bard;
    const F b = F(baba) * rdoa - F(baoa) * bard;
    const F h = b * b - a * cylinderC;
    const F t = (-b - Sqrt(Max(h, F(0.0f)))) / a;
    const F along = F(baoa) + t * bard;
    const auto onAxis = a <= F(1e-6f * baba) * rdrd;
    const auto miss = h < F(0.0f);
    const auto onBody = (along > F(0.0f)) & (along < F(baba)) & (F(1e-6f * baba) * rdrd < a);
    if (All(miss | onBody)) return Select(miss, F(kMiss), t);  // no lane needs an end sphere
    const auto endA = Select(onAxis, bard > F(0.0f), along <= F(0.0f));
    const F cap = Sphere(rdrd, Select(endA, rdoa, rdob), Select(endA, F(capAC), F(capBC)));
    return Select(miss, F(kMiss), Select(onBody, t, cap));
  }
};

// An ellipsoid, in the space where it is the unit sphere.
struct EllipsoidRaster {
  float m[3][3];     // camera direction -> unit-sphere space, by columns m[column][row]
  float o[3];        // the origin in unit-sphere space
  float oo1;         // |o|^2 - 1
  Vec3 columnsD[3];  // for the row spans, in double precision
  Vec3 oD;
  double oo1D;

  struct Row {
    float d[3];  // Y * column 1 + column 2
  };
  // h = b^2 - a |o|^2 - 1 is a quadratic in X.
  bool Span(double y, double* low, double* high) const {
    const Vec3 m0 = columnsD[0];
    const Vec3 r = y * columnsD[1] + columnsD[2];
    const double om = Dot(oD, m0);
    const double orow = Dot(oD, r);
    return QuadraticSpan(om * om - oo1D * Dot(m0, m0), 2.0 * (om * orow - oo1D * Dot(m0, r)),
                         orow * orow - oo1D * Dot(r, r), low, high);
  }
  Row AtRow(float y) const {
    return {{m[1][0] * y + m[2][0], m[1][1] * y + m[2][1], m[1][2] * y + m[2][2]}};
  }
  template <typename F>
  F Depth(const Row& r, F x) const {
    const F d0 = F(m[0][0]) * x + r.d[0];
    const F d1 = F(m[0][1]) * x + r.d[1];
    const F d2 = F(m[0][2]) * x + r.d[2];
    const F a = d0 * d0 + d1 * d1 + d2 * d2;
    const F b = F(o[0]) * d0 + F(o[1]) * d1 + F(o[2]) * d2;
    const F h = b * b - a * oo1;
    return Select(h < F(0.0f), F(kMiss), (-b - Sqrt(Max(h, F(0.0f)))) / a);
  }
};

// An oriented box by slabs: per axis, the ray parameters between which the ray is within
// the half extent; the box is hit where the latest entry precedes the earliest exit.
struct BoxRaster {
  float m[3][3];  // camera direction -> box axes, by columns m[column][axis]
  float o[3];     // the origin along the box axes
  float e[3];     // half extents

  struct Row {
    float d[3];  // Y * column 1 + column 2
  };
  // The pixel range bounds the box well enough: every row is tested whole.
  bool Span(double, double* low, double* high) const {
    *low = -HUGE_VAL;
    *high = HUGE_VAL;
    return true;
  }
  Row AtRow(float y) const {
    return {{m[1][0] * y + m[2][0], m[1][1] * y + m[2][1], m[1][2] * y + m[2][2]}};
  }
  template <typename F>
  F Depth(const Row& r, F x) const {
    F enter = F(0.0f);
    F leave = F(kMiss);
    for (int k = 0; k < 3; ++k) {
      const F d = F(m[0][k]) * x + r.d[k];
      const F t0 = (F(-e[k] - o[k])) / d;
      const F t1 = (F(e[k] - o[k])) / d;
      enter = Max(enter, Min(t0, t1));
      leave = Min(leave, Max(t0, t1));
    }
    return Select(leave < enter, F(kMiss), enter);
  }
};

struct PixelRange {
  uint32_t u0 = 1;
  uint32_t u1 = 0;
  uint32_t v0 = 1;
  uint32_t v1 = 0;
  bool Empty() const { return u0 > u1 || v0 > v1; }
};

// The pixels whose centres may see a point of the camera-space box.
PixelRange ProjectBounds(const SyntheticCamera& camera, const Box& box) {
  PixelRange range;
  if (box.lo.z < kNearestM) return range;
  double uMin = 1e30, uMax = -1e30, vMin = 1e30, vMax = -1e30;
  for (const double z : {box.lo.z, box.hi.z}) {
    for (const double x : {box.lo.x, box.hi.x}) {
      uMin = std::min(uMin, x / z);
      uMax = std::max(uMax, x / z);
    }
    for (const double y : {box.lo.y, box.hi.y}) {
      vMin = std::min(vMin, y / z);
      vMax = std::max(vMax, y / z);
    }
  }
  const double f = camera.Focal();
  // Pixel u's centre is at u + 0.5: the first column at or after uMin is ceil(uMin - 0.5).
  const double first[2] = {std::ceil(camera.CentreU() + f * uMin - 0.5),
                           std::ceil(camera.CentreV() + f * vMin - 0.5)};
  const double last[2] = {std::floor(camera.CentreU() + f * uMax - 0.5),
                          std::floor(camera.CentreV() + f * vMax - 0.5)};
  const double limit[2] = {camera.Width() - 1.0, camera.Height() - 1.0};
  if (last[0] < 0 || last[1] < 0 || first[0] > limit[0] || first[1] > limit[1]) return range;
  range.u0 = static_cast<uint32_t>(std::max(first[0], 0.0));
  range.u1 = static_cast<uint32_t>(std::min(last[0], limit[0]));
  range.v0 = static_cast<uint32_t>(std::max(first[1], 0.0));
  range.v1 = static_cast<uint32_t>(std::min(last[1], limit[1]));
  return range;
}

// Depth in metres to millimetres, misses and anything beyond to kMaxCleanDepthMm.
template <typename F>
F Millimetres(F t) {
  return Min(t * F(1000.0f) + F(0.5f), F(static_cast<float>(kMaxCleanDepthMm)));
}

// Depth-tests the shape over `range`, row by row within the shape's row span widened by a
// pixel; with SSE2 four pixels at a time, skipping groups that already show something nearer
// than the shape's nearest point (nearestM).
template <typename Shape>
void Draw(const SyntheticCamera& camera, const PixelRange& range, double nearestM,
          const Shape& shape, uint16_t label, uint16_t* depth, uint16_t* truth) {
  const uint32_t width = camera.Width();
  const double f = camera.Focal();
  const auto xStep = static_cast<float>(1.0 / f);
  // Millimetres rounded down, so that a skipped pixel is surely at least as near.
  const auto nearestMm =
      static_cast<uint16_t>(std::min(nearestM * 1000.0, double{kMaxCleanDepthMm}));
  const auto x0 = static_cast<float>(camera.RayX(range.u0));
  for (uint32_t v = range.v0; v <= range.v1; ++v) {
    double low = 0.0, high = 0.0;
    if (!shape.Span(camera.RayY(v), &low, &high)) continue;
    // Columns relative to range.u0, whose centre is at X = x0.
    const double first = std::ceil((low - camera.RayX(range.u0)) * f) - 1.0;
    const double last = std::floor((high - camera.RayX(range.u0)) * f) + 1.0;
    const double columns = range.u1 - range.u0;
    if (first > columns || last < 0.0) continue;
    const auto begin = static_cast<uint32_t>(std::max(first, 0.0));
    const uint32_t end = static_cast<uint32_t>(std::min(last, columns)) + 1;
    const typename Shape::Row row = shape.AtRow(static_cast<float>(camera.RayY(v)));
    const size_t base = static_cast<size_t>(v) * width + range.u0;
#if defined(__SSE2__)
    // Groups of four across [begin, end); the last one ends at `end` where the row allows,
    // overlapping the one before: drawing a pixel twice changes nothing.
    const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i labels = _mm_set1_epi16(static_cast<int16_t>(label));
    const __m128i nearest = _mm_set1_epi16(static_cast<int16_t>(nearestMm));
    const int stop = static_cast<int>(end);
    const int lowest = -static_cast<int>(range.u0);  // column 0 of the image
    for (int next = static_cast<int>(begin); next < stop;) {
      const int i = std::max(std::min(next, stop - 4), lowest);
      next = i + 4;
      uint16_t* d = depth + static_cast<ptrdiff_t>(base) + i;
      const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d));
      if ((_mm_movemask_epi8(_mm_cmpgt_epi16(old, nearest)) & 0xFF) == 0) continue;
      const __m128i columns4 = _mm_add_epi32(_mm_set1_epi32(i), lanes);
      const Float4 x = Float4(_mm_cvtepi32_ps(columns4)) * Float4(xStep) + Float4(x0);
      const __m128i z32 = _mm_cvttps_epi32(Millimetres(shape.Depth(row, x)).v);
      const __m128i z = _mm_packs_epi32(z32, z32);  // every value is within 0..32767
      const __m128i nearer = _mm_cmplt_epi16(z, old);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d),
                       _mm_or_si128(_mm_and_si128(nearer, z), _mm_andnot_si128(nearer, old)));
      if (truth != nullptr) {
        uint16_t* l = truth + static_cast<ptrdiff_t>(base) + i;
        const __m128i oldLabel = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(l));
        _mm_storel_epi64(
            reinterpret_cast<__m128i*>(l),
            _mm_or_si128(_mm_and_si128(nearer, labels), _mm_andnot_si128(nearer, oldLabel)));
      }
    }
#else
    for (uint32_t i = begin; i < end; ++i) {
      const float x = static_cast<float>(static_cast<int>(i)) * xStep + x0;
      const auto z = static_cast<uint16_t>(Millimetres(shape.Depth(row, x)));
      if (z < depth[base + i]) {
        depth[base + i] = z;
        if (truth != nullptr) truth[base + i] = label;
      }
    }
#endif
  }
}

void Store(Vec3 v, float* out) {
  out[0] = static_cast<float>(v.x);
  out[1] = static_cast<float>(v.y);
  out[2] = static_cast<float>(v.z);
}

}  // namespace

void DrawCapsule(const SyntheticCamera& camera, const Capsule& capsule, uint16_t label,
                 uint16_t* depth, uint16_t* truth) {
  const Vec3 a = camera.PointToCamera(capsule.a);
  const Vec3 b = camera.PointToCamera(capsule.b);
  const double r = capsule.radius;
  const Vec3 extent{r, r, r};
  const PixelRange range = ProjectBounds(camera, {Min(a, b) - extent, Max(a, b) + extent});
  if (range.Empty()) return;

  const Vec3 ba = b - a;
  const Vec3 oa = Vec3{} - a;
  const Vec3 ob = Vec3{} - b;
  const double baba = Dot(ba, ba);
  const double baoa = Dot(ba, oa);
  CapsuleRaster raster{};
  Store(ba, raster.ba);
  Store(oa, raster.oa);
  Store(ob, raster.ob);
  raster.baba = static_cast<float>(baba);
  raster.baoa = static_cast<float>(baoa);
  raster.cylinderC = static_cast<float>(baba * Dot(oa, oa) - baoa * baoa - r * r * baba);
  raster.capAC = static_cast<float>(Dot(oa, oa) - r * r);
  raster.capBC = static_cast<float>(Dot(ob, ob) - r * r);
  raster.baD = ba;
  raster.oaD = oa;
  raster.babaD = baba;
  raster.baoaD = baoa;
  raster.cylinderCD = baba * Dot(oa, oa) - baoa * baoa - r * r * baba;
  Draw(camera, range, std::min(a.z, b.z) - r, raster, label, depth, truth);
}

void DrawEllipsoid(const SyntheticCamera& camera, const Ellipsoid& ellipsoid, uint16_t label,
                   uint16_t* depth, uint16_t* truth) {
  const Vec3 centre = camera.PointToCamera(ellipsoid.centre);
  Vec3 axes[3];
  Vec3 extent;
  for (int k = 0; k < 3; ++k) {
    axes[k] = camera.DirectionToCamera(ellipsoid.axes[k]);
    const Vec3 reach = axes[k] * ellipsoid.radii[k];
    extent = extent + Vec3{reach.x * reach.x, reach.y * reach.y, reach.z * reach.z};
  }
  extent = {std::sqrt(extent.x), std::sqrt(extent.y), std::sqrt(extent.z)};
  const PixelRange range = ProjectBounds(camera, {centre - extent, centre + extent});
  if (range.Empty()) return;

  // Row k of the map is axes[k] / radii[k]: m[column][k] is its column-th component.
  EllipsoidRaster raster{};
  double o[3];
  for (int k = 0; k < 3; ++k) {
    const Vec3 row = axes[k] * (1.0 / ellipsoid.radii[k]);
    raster.m[0][k] = static_cast<float>(row.x);
    raster.m[1][k] = static_cast<float>(row.y);
    raster.m[2][k] = static_cast<float>(row.z);
    o[k] = -Dot(row, centre);
    raster.o[k] = static_cast<float>(o[k]);
  }
  raster.oD = {o[0], o[1], o[2]};
  raster.oo1D = o[0] * o[0] + o[1] * o[1] + o[2] * o[2] - 1.0;
  raster.oo1 = static_cast<float>(raster.oo1D);
  for (int column = 0; column < 3; ++column) {
    raster.columnsD[column] = {raster.m[column][0], raster.m[column][1], raster.m[column][2]};
  }
  Draw(camera, range, centre.z - extent.z, raster, label, depth, truth);
}

void DrawBox(const SyntheticCamera& camera, const OrientedBox& box, uint16_t label, uint16_t* depth,
             uint16_t* truth) {
  const Vec3 centre = camera.PointToCamera(box.centre);
  Vec3 axes[3];
  Vec3 extent;
  for (int k = 0; k < 3; ++k) {
    axes[k] = camera.DirectionToCamera(box.axes[k]);
    const Vec3 reach = axes[k] * box.halves[k];
    extent = extent + Vec3{std::abs(reach.x), std::abs(reach.y), std::abs(reach.z)};
  }
  const PixelRange range = ProjectBounds(camera, {centre - extent, centre + extent});
  if (range.Empty()) return;
  BoxRaster raster{};
  for (int k = 0; k < 3; ++k) {
    raster.m[0][k] = static_cast<float>(axes[k].x);
    raster.m[1][k] = static_cast<float>(axes[k].y);
    raster.m[2][k] = static_cast<float>(axes[k].z);
    raster.o[k] = static_cast<float>(-Dot(axes[k], centre));
    raster.e[k] = static_cast<float>(box.halves[k]);
  }
  Draw(camera, range, centre.z - extent.z, raster, label, depth, truth);
}

}  // namespace telvaro
