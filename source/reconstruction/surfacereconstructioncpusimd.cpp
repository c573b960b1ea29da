/*
 * Processes depth images and a signed-distance volume eight pixels, rays or voxels at a time with
 * AVX2, one lane per element. The depth path runs from bilateralRow through vertexTangentRow to
 * normalRow; the volume path has fuseEight to write distances, raySetup8 to place rays and refine8
 * to locate a surface point on them. The row functions handle whole blocks of eight between x0 and
 * x1 and leave the last few pixels unwritten, while the others return a bit mask of the lanes that
 * hold a result. NaN marks a missing vertex, tangent, normal or voxel value throughout. Callers
 * must ask available() first, because on other platforms the same functions are stubs that do
 * nothing.
 */
#include "reconstruction/surfacereconstructioncpusimd.h"

#include <math.h>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// The per-function target attribute and __builtin_cpu_supports belong to GCC and Clang, so another
// compiler gets the stubs at the end even on x86.
#define QX_CPU_SIMD 1
#include <immintrin.h>
#endif

namespace Quendrix {
namespace CpuSimd {

#ifdef QX_CPU_SIMD

bool available()
{
    // The CPU is asked once, on the first call. The check has to happen at run time: the AVX2
    // functions are compiled whatever CPU the program ends up on, and running them on one without
    // AVX2 raises an illegal instruction.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// AVX2 without FMA: the compiler may not fuse a multiplication and an addition, which would round
// differently from the plain loops.
#define QX_SIMD_TARGET __attribute__((target("avx2")))

// Replaces each depth by a weighted mean of its (2r + 1) by (2r + 1) window. The window is read
// without bounds checks, so rows y - r to y + r must exist, x0 must be at least r and x1 at most w
// - r.
QX_SIMD_TARGET void bilateralRow(const unsigned short* in, int w, int y, int x0, int x1,
                                 const QxBilateral& filter, unsigned short* out)
{
    const int r = filter.radius;
    const __m256i tableSize = _mm256_set1_epi32(filter.tableSize);
    const __m256i zero = _mm256_setzero_si256();
    const __m256 zerof = _mm256_setzero_ps();
    // Only full blocks run: with x0 = 2 and x1 = 21 the loop handles 2..9 and 10..17, then stops
    // because 18 + 8 exceeds 21. Pixels 18..20 are left to the caller.
    for (int x = x0; x + 8 <= x1; x += 8) {
        const __m256i c = _mm256_cvtepu16_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + static_cast<QxIndex>(y) * w + x)));
        __m256 sumW = zerof, sumWV = zerof;
        for (int dy = -r; dy <= r; ++dy) {
            const unsigned short* row = in + static_cast<QxIndex>(y + dy) * w + x;
            // Each window row is summed on its own and then added to the total. Float addition
            // depends on its order, so one running sum over the window would round differently.
            __m256 rowW = zerof, rowWV = zerof;
            for (int dx = -r; dx <= r; ++dx) {
                const __m256i v =
                    _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + dx)));
                const __m256i diff = _mm256_abs_epi32(_mm256_sub_epi32(v, c));
                // Without depth, or beyond the table: no weight (the plain loop adds nothing).
                const __m256i valid =
                    _mm256_andnot_si256(_mm256_cmpeq_epi32(v, zero), _mm256_cmpgt_epi32(tableSize, diff));
                // The table has one run of tableSize weights per squared pixel distance, indexed
                // by depth difference. With tableSize 100, dx = 1, dy = 2 and depths 1000 and
                // 1007, the index is 5 * 100 + 7 = 507.
                const __m256i index =
                    _mm256_add_epi32(_mm256_set1_epi32((dy * dy + dx * dx) * filter.tableSize), diff);
                // The masked gather does not read memory for lanes whose mask is clear; they take
                // zero instead. That is what allows index to point past the table in lanes where
                // the difference is too large.
                const __m256 wgt =
                    _mm256_mask_i32gather_ps(zerof, filter.table, index, _mm256_castsi256_ps(valid), 4);
                rowW = _mm256_add_ps(rowW, wgt);
                rowWV = _mm256_add_ps(rowWV, _mm256_mul_ps(wgt, _mm256_cvtepi32_ps(v)));
            }
            sumW = _mm256_add_ps(sumW, rowW);
            sumWV = _mm256_add_ps(sumWV, rowWV);
        }
        // Adding 0.5 before the truncation below rounds to nearest: 1234.6 becomes 1235.1 and then
        // 1235. If no neighbour had weight, 0 / 0 is NaN and the minimum returns its second
        // operand, 65535; for a centre without depth the later mask turns that into 0.
        const __m256 mean = _mm256_min_ps(_mm256_add_ps(_mm256_div_ps(sumWV, sumW), _mm256_set1_ps(0.5f)),
                                          _mm256_set1_ps(65535.0f));
        __m256i result = _mm256_cvttps_epi32(mean);
        result = _mm256_andnot_si256(_mm256_cmpeq_epi32(c, zero), result); // no depth stays none
        alignas(32) int values[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(values), result);
        for (int i = 0; i < 8; ++i)
            out[x + i] = static_cast<unsigned short>(values[i]);
    }
}

namespace {

/// Eight points, one per lane.
struct Vec8
{
    __m256 x, y, z;
};

// A NaN is unordered even against itself, so comparing each coordinate with itself clears the
// lanes that contain one. Infinite coordinates still count as valid.
QX_SIMD_TARGET inline __m256 validOf(const Vec8& v)
{
    return _mm256_and_ps(
        _mm256_and_ps(_mm256_cmp_ps(v.x, v.x, _CMP_ORD_Q), _mm256_cmp_ps(v.y, v.y, _CMP_ORD_Q)),
        _mm256_cmp_ps(v.z, v.z, _CMP_ORD_Q));
}

/// qxWithin(a, b, max) with the squared limit given.
QX_SIMD_TARGET inline __m256 within(const Vec8& a, const Vec8& b, __m256 max2)
{
    const __m256 dx = _mm256_sub_ps(a.x, b.x), dy = _mm256_sub_ps(a.y, b.y), dz = _mm256_sub_ps(a.z, b.z);
    const __m256 d2 =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)), _mm256_mul_ps(dz, dz));
    // The comparison is strict and ordered: a distance equal to the limit is outside, and a NaN in
    // either point gives false.
    return _mm256_cmp_ps(d2, max2, _CMP_LT_OQ);
}

/// Lanes of a where mask is set, of b elsewhere.
QX_SIMD_TARGET inline Vec8 select(__m256 mask, const Vec8& a, const Vec8& b)
{
    // The blend takes its second operand where the mask's sign bit is set, which is why b is
    // passed before a.
    return {_mm256_blendv_ps(b.x, a.x, mask), _mm256_blendv_ps(b.y, a.y, mask),
            _mm256_blendv_ps(b.z, a.z, mask)};
}

/// Three-float records of pixels x .. x + 7 split into lanes, and back (shuffles only).
QX_SIMD_TARGET inline Vec8 load3(const float* map, int x)
{
    // Reads exactly 24 floats. AVX shuffles work inside each 128-bit half, so the loads put pixels
    // x .. x + 3 in the low halves and x + 4 .. x + 7 in the high halves; the same shuffles then
    // serve both.
    const float* f = map + 3 * static_cast<QxIndex>(x);
    __m256 m03 = _mm256_castps128_ps256(_mm_loadu_ps(f));     // x0 y0 z0 x1
    __m256 m14 = _mm256_castps128_ps256(_mm_loadu_ps(f + 4)); // y1 z1 x2 y2
    __m256 m25 = _mm256_castps128_ps256(_mm_loadu_ps(f + 8)); // z2 x3 y3 z3
    m03 = _mm256_insertf128_ps(m03, _mm_loadu_ps(f + 12), 1); // x4 y4 z4 x5
    m14 = _mm256_insertf128_ps(m14, _mm_loadu_ps(f + 16), 1); // y5 z5 x6 y6
    m25 = _mm256_insertf128_ps(m25, _mm_loadu_ps(f + 20), 1); // z6 x7 y7 z7
    // Each half becomes x2 y2 x3 y3, and in the next line y0 z0 y1 z1. The return then only has to
    // pick x0 x1 x2 x3, y0 y1 y2 y3 and z0 z1 z2 z3 from these and the loaded registers.
    const __m256 xy = _mm256_shuffle_ps(m14, m25, _MM_SHUFFLE(2, 1, 3, 2));
    const __m256 yz = _mm256_shuffle_ps(m03, m14, _MM_SHUFFLE(1, 0, 2, 1));
    return {_mm256_shuffle_ps(m03, xy, _MM_SHUFFLE(2, 0, 3, 0)),
            _mm256_shuffle_ps(yz, xy, _MM_SHUFFLE(3, 1, 2, 0)),
            _mm256_shuffle_ps(yz, m25, _MM_SHUFFLE(3, 0, 3, 1))};
}

// Inverse of load3; it writes exactly the 24 floats of pixels x .. x + 7.
QX_SIMD_TARGET inline void store3(float* map, int x, const Vec8& v)
{
    // Per half, these three hold x0 x2 y0 y2, then y1 y3 z1 z3, then z0 z2 x1 x3. Combining them
    // gives the memory order again: r03 is x0 y0 z0 x1, r14 is y1 z1 x2 y2 and r25 is z2 x3 y3 z3.
    const __m256 rxy = _mm256_shuffle_ps(v.x, v.y, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 ryz = _mm256_shuffle_ps(v.y, v.z, _MM_SHUFFLE(3, 1, 3, 1));
    const __m256 rzx = _mm256_shuffle_ps(v.z, v.x, _MM_SHUFFLE(3, 1, 2, 0));
    const __m256 r03 = _mm256_shuffle_ps(rxy, rzx, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 r14 = _mm256_shuffle_ps(ryz, rxy, _MM_SHUFFLE(3, 1, 2, 0));
    const __m256 r25 = _mm256_shuffle_ps(rzx, ryz, _MM_SHUFFLE(3, 1, 3, 1));
    float* f = map + 3 * static_cast<QxIndex>(x);
    // The low halves of r03, r14 and r25 come first in memory, followed by their high halves, so
    // the three stores pair low-low, low-high and high-high.
    _mm256_storeu_ps(f, _mm256_permute2f128_ps(r03, r14, 0x20));
    _mm256_storeu_ps(f + 8, _mm256_permute2f128_ps(r25, r03, 0x30));
    _mm256_storeu_ps(f + 16, _mm256_permute2f128_ps(r14, r25, 0x31));
}

/// qxVertexPixel of pixels x .. x + 7 of a depth row (invalid lanes hold the NaN qxInvalidVec3 has).
QX_SIMD_TARGET inline Vec8 vertices8(const unsigned short* row, int x, float yf, const QxInverseIntrinsics& k)
{
    const __m256i v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)));
    const __m256 valid = _mm256_castsi256_ps(_mm256_cmpgt_epi32(v, _mm256_setzero_si256()));
    // This must stay a division: 0.1 has no exact float value, so multiplying by it can round
    // differently.
    const __m256 d = _mm256_div_ps(_mm256_cvtepi32_ps(v), _mm256_set1_ps(10.0f));
    const __m256 xf =
        _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    // Back-projection scales the pixel's viewing direction by its depth. With ifx = 0.002, icx =
    // -0.64, x = 400 and a raw depth of 10000, d is 1000 and px is 1000 * (0.8 - 0.64) = 160.
    const __m256 px =
        _mm256_mul_ps(d, _mm256_add_ps(_mm256_mul_ps(xf, _mm256_set1_ps(k.ifx)), _mm256_set1_ps(k.icx)));
    const __m256 py = _mm256_mul_ps(
        d, _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(yf), _mm256_set1_ps(k.ify)), _mm256_set1_ps(k.icy)));
    // A raw depth of 0 would otherwise give the point (0, 0, 0), which later distance tests would
    // take for a real vertex.
    const __m256 nan = _mm256_set1_ps(NAN);
    return {_mm256_blendv_ps(nan, px, valid), _mm256_blendv_ps(nan, py, valid),
            _mm256_blendv_ps(nan, d, valid)};
}

/// qxTangent of eight pixels; has receives the lanes that have one.
QX_SIMD_TARGET inline Vec8 tangent8(const Vec8& before, const Vec8& p, const Vec8& after, __m256 max2,
                                    __m256* has)
{
    // A neighbour counts only if it has a vertex close enough to the centre, which keeps the
    // difference from being taken across a depth edge.
    const __m256 hasBefore = _mm256_and_ps(validOf(before), within(p, before, max2));
    const __m256 hasAfter = _mm256_and_ps(validOf(after), within(after, p, max2));
    const __m256 half = _mm256_set1_ps(0.5f);
    const Vec8 both = {_mm256_mul_ps(_mm256_sub_ps(after.x, before.x), half),
                       _mm256_mul_ps(_mm256_sub_ps(after.y, before.y), half),
                       _mm256_mul_ps(_mm256_sub_ps(after.z, before.z), half)};
    const Vec8 ahead = {_mm256_sub_ps(after.x, p.x), _mm256_sub_ps(after.y, p.y),
                        _mm256_sub_ps(after.z, p.z)};
    const Vec8 back = {_mm256_sub_ps(p.x, before.x), _mm256_sub_ps(p.y, before.y),
                       _mm256_sub_ps(p.z, before.z)};
    *has = _mm256_or_ps(hasBefore, hasAfter);
    // With both neighbours the tangent is half their difference, with one it is the one-sided
    // difference. If z is 100, 101 and 150 and only the first neighbour is near enough, the result
    // is 101 - 100 = 1. A lane with neither still receives the backward difference, so callers
    // have to mask with has.
    return select(_mm256_and_ps(hasBefore, hasAfter), both, select(hasAfter, ahead, back));
}

} // namespace

// Turns one depth row into vertices and the tangents along the row and down the column. It reads
// rows y - 1 and y + 1 and columns x0 - 1 to x1, so y must not be the first or last row, x0 must
// be at least 1 and x1 at most w - 1.
QX_SIMD_TARGET void vertexTangentRow(const unsigned short* depth, int w, int y, int x0, int x1,
                                     const QxInverseIntrinsics& k, float maxJump, float* vertices,
                                     float* tangentsU, float* tangentsV)
{
    const unsigned short* above = depth + static_cast<QxIndex>(y - 1) * w;
    const unsigned short* row = above + w;
    const unsigned short* below = row + w;
    const float yf = static_cast<float>(y);
    // Each neighbour must lie within half of maxJump of the centre, so two accepted neighbours are
    // less than maxJump apart. For maxJump = 30 the squared limit is 15 * 15 = 225.
    const float halfJump = 0.5f * maxJump;
    const __m256 max2 = _mm256_set1_ps(halfJump * halfJump);
    const __m256 nan = _mm256_set1_ps(NAN);
    const Vec8 none = {nan, nan, nan};
    float* vrow = vertices + 3 * static_cast<QxIndex>(y) * w;
    float* urow = tangentsU + 3 * static_cast<QxIndex>(y) * w;
    float* trow = tangentsV + 3 * static_cast<QxIndex>(y) * w;
    for (int x = x0; x + 8 <= x1; x += 8) {
        const Vec8 p = vertices8(row, x, yf, k);
        __m256 hasU, hasT;
        // Neighbouring vertices are recomputed from depth instead of being read from the output
        // map. Rows therefore do not depend on each other and can be processed in any order.
        const Vec8 u = tangent8(vertices8(row, x - 1, yf, k), p, vertices8(row, x + 1, yf, k), max2, &hasU);
        const Vec8 t =
            tangent8(vertices8(above, x, yf - 1.0f, k), p, vertices8(below, x, yf + 1.0f, k), max2, &hasT);
        // Both or none, and none without depth.
        const __m256 keep = _mm256_and_ps(_mm256_and_ps(hasU, hasT), validOf(p));
        // The vertex is stored even where the tangents are dropped, since it needs nothing but its
        // own depth.
        store3(vrow, x, p);
        store3(urow, x, select(keep, u, none));
        store3(trow, x, select(keep, t, none));
    }
}

// Sums the tangents of a 4 by 4 window around each pixel and takes the cross product of the two
// sums. The window covers rows y - 2 to y + 1 and columns x - 2 to x + 1, so those rows must
// already have passed through vertexTangentRow; y and x0 must be at least 2, row y + 1 must exist
// and x1 may be at most w - 1.
QX_SIMD_TARGET void normalRow(const float* vertices, const float* tangentsU, const float* tangentsV, int w,
                              int y, int x0, int x1, float neighbourhood, int minSamples, float* normals)
{
    const __m256 max2 = _mm256_set1_ps(neighbourhood * neighbourhood);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 nan = _mm256_set1_ps(NAN);
    const Vec8 none = {nan, nan, nan};
    const QxIndex stride = 3 * static_cast<QxIndex>(w);
    for (int x = x0; x + 8 <= x1; x += 8) {
        const Vec8 p = load3(vertices + static_cast<QxIndex>(y) * stride, x);
        Vec8 sumU = {zero, zero, zero}, sumT = {zero, zero, zero};
        __m256i count = _mm256_setzero_si256();
        for (int yy = y - 2; yy <= y + 1; ++yy) {
            const float* vrow = vertices + static_cast<QxIndex>(yy) * stride;
            const float* urow = tangentsU + static_cast<QxIndex>(yy) * stride;
            const float* trow = tangentsV + static_cast<QxIndex>(yy) * stride;
            Vec8 rowU = {zero, zero, zero}, rowT = {zero, zero, zero};
            for (int dx = -2; dx <= 1; ++dx) {
                const Vec8 nu = load3(urow, x + dx);
                // Testing one tangent is enough, because vertexTangentRow stores both or neither.
                // If the centre p has no vertex, the distance test fails for the whole window and
                // the count stays 0.
                const __m256 m = _mm256_and_ps(within(load3(vrow, x + dx), p, max2), validOf(nu));
                const Vec8 nt = load3(trow, x + dx);
                // The mask turns rejected lanes into +0 before they are added. Without it, a
                // single NaN tangent would make the whole sum NaN.
                rowU.x = _mm256_add_ps(rowU.x, _mm256_and_ps(m, nu.x));
                rowU.y = _mm256_add_ps(rowU.y, _mm256_and_ps(m, nu.y));
                rowU.z = _mm256_add_ps(rowU.z, _mm256_and_ps(m, nu.z));
                rowT.x = _mm256_add_ps(rowT.x, _mm256_and_ps(m, nt.x));
                rowT.y = _mm256_add_ps(rowT.y, _mm256_and_ps(m, nt.y));
                rowT.z = _mm256_add_ps(rowT.z, _mm256_and_ps(m, nt.z));
                count = _mm256_sub_epi32(count, _mm256_castps_si256(m)); // a set lane is -1
            }
            sumU = {_mm256_add_ps(sumU.x, rowU.x), _mm256_add_ps(sumU.y, rowU.y),
                    _mm256_add_ps(sumU.z, rowU.z)};
            sumT = {_mm256_add_ps(sumT.x, rowT.x), _mm256_add_ps(sumT.y, rowT.y),
                    _mm256_add_ps(sumT.z, rowT.z)};
        }
        // qxNormalFromTangents(sumT, sumU).
        const Vec8 n = {_mm256_sub_ps(_mm256_mul_ps(sumT.y, sumU.z), _mm256_mul_ps(sumT.z, sumU.y)),
                        _mm256_sub_ps(_mm256_mul_ps(sumT.z, sumU.x), _mm256_mul_ps(sumT.x, sumU.z)),
                        _mm256_sub_ps(_mm256_mul_ps(sumT.x, sumU.y), _mm256_mul_ps(sumT.y, sumU.x))};
        // The sums are never divided by the sample count, since normalising the cross product
        // removes any common scale.
        const __m256 length = _mm256_sqrt_ps(_mm256_add_ps(
            _mm256_add_ps(_mm256_mul_ps(n.x, n.x), _mm256_mul_ps(n.y, n.y)), _mm256_mul_ps(n.z, n.z)));
        const __m256 inverse = _mm256_div_ps(_mm256_set1_ps(1.0f), length);
        const Vec8 unit = {_mm256_mul_ps(n.x, inverse), _mm256_mul_ps(n.y, inverse),
                           _mm256_mul_ps(n.z, inverse)};
        // Parallel or empty sums give length 0 and an infinite inverse, so unit is meaningless
        // there. The ordered comparison drops those lanes, and NaN lengths too.
        __m256 keep = _mm256_and_ps(validOf(p), _mm256_cmp_ps(length, zero, _CMP_GT_OQ));
        // AVX2 compares integers for greater but not for greater or equal, hence the minus one:
        // with minSamples 4, a count of 4 passes as 4 > 3 and a count of 3 fails.
        keep = _mm256_and_ps(
            keep, _mm256_castsi256_ps(_mm256_cmpgt_epi32(count, _mm256_set1_epi32(minSamples - 1))));
        store3(normals + static_cast<QxIndex>(y) * stride, x, select(keep, unit, none));
    }
}

namespace {

QX_SIMD_TARGET inline __m256 set1(float v)
{
    return _mm256_set1_ps(v);
}

/// qxFmin and qxFmax: a NaN in a yields b.
QX_SIMD_TARGET inline __m256 fmin8(__m256 a, __m256 b)
{
    // A NaN in b fails the ordered comparison, so a is kept; the result is NaN only if both are.
    // _mm256_min_ps would not do, as it returns its second operand whenever either one is NaN.
    return _mm256_blendv_ps(a, b,
                            _mm256_or_ps(_mm256_cmp_ps(b, a, _CMP_LT_OQ), _mm256_cmp_ps(a, a, _CMP_UNORD_Q)));
}
QX_SIMD_TARGET inline __m256 fmax8(__m256 a, __m256 b)
{
    return _mm256_blendv_ps(a, b,
                            _mm256_or_ps(_mm256_cmp_ps(b, a, _CMP_GT_OQ), _mm256_cmp_ps(a, a, _CMP_UNORD_Q)));
}

QX_SIMD_TARGET inline Vec8 add8(const Vec8& a, const Vec8& b)
{
    return {_mm256_add_ps(a.x, b.x), _mm256_add_ps(a.y, b.y), _mm256_add_ps(a.z, b.z)};
}
QX_SIMD_TARGET inline Vec8 sub8(const Vec8& a, const Vec8& b)
{
    return {_mm256_sub_ps(a.x, b.x), _mm256_sub_ps(a.y, b.y), _mm256_sub_ps(a.z, b.z)};
}
QX_SIMD_TARGET inline Vec8 scale8(const Vec8& a, __m256 s)
{
    return {_mm256_mul_ps(a.x, s), _mm256_mul_ps(a.y, s), _mm256_mul_ps(a.z, s)};
}
QX_SIMD_TARGET inline __m256 length8(const Vec8& a)
{
    return _mm256_sqrt_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(a.x, a.x), _mm256_mul_ps(a.y, a.y)),
                                        _mm256_mul_ps(a.z, a.z)));
}
QX_SIMD_TARGET inline Vec8 broadcast(QxVec3 v)
{
    return {set1(v.x), set1(v.y), set1(v.z)};
}

/// qxWorldToVoxel.
QX_SIMD_TARGET inline Vec8 worldToVoxel8(const Vec8& q, QxVec3 voxel, QxVec3 res)
{
    // The volume is centred on the world origin and whole coordinates fall on voxel centres. With
    // 256 voxels of size 2, world 0 maps to 127.5, halfway between two voxels, and world 1 maps to
    // 128.
    return {_mm256_sub_ps(_mm256_add_ps(_mm256_div_ps(q.x, set1(voxel.x)), set1(res.x * 0.5f)), set1(0.5f)),
            _mm256_sub_ps(_mm256_add_ps(_mm256_div_ps(q.y, set1(voxel.y)), set1(res.y * 0.5f)), set1(0.5f)),
            _mm256_sub_ps(_mm256_add_ps(_mm256_div_ps(q.z, set1(voxel.z)), set1(res.z * 0.5f)), set1(0.5f))};
}

/// qxTrilinearAxis: lower and upper index and the fraction.
QX_SIMD_TARGET inline __m256 trilinearAxis8(__m256 p, int n, __m256i* i0, __m256i* i1)
{
    // Outside the grid both indices become the same edge voxel, so the interpolated difference is
    // zero and the edge value holds. With n = 4, p = 1.25 gives 1, 2 and 0.25; p = 3.5 gives 3, 3
    // and 0.5; p = -0.7 gives 0, 0 and -0.7.
    const __m256 last = set1(static_cast<float>(n - 1));
    // The unordered predicate makes a NaN count as low, so its index becomes 0.
    const __m256 low = _mm256_cmp_ps(p, _mm256_setzero_ps(), _CMP_NGE_UQ); // !(p >= 0)
    const __m256 high = _mm256_andnot_ps(low, _mm256_cmp_ps(p, last, _CMP_GE_OQ));
    // For a NaN or a value beyond the int range this conversion yields the smallest int. The low
    // and high masks have to replace such lanes before any index reaches a gather.
    const __m256i i = _mm256_cvttps_epi32(p);
    const __m256i lastIndex = _mm256_set1_epi32(n - 1);
    __m256i lower =
        _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(i), _mm256_castsi256_ps(lastIndex), high));
    lower = _mm256_andnot_si256(_mm256_castps_si256(low), lower);
    __m256i upper = _mm256_min_epi32(_mm256_add_epi32(i, _mm256_set1_epi32(1)), lastIndex);
    upper = _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_castsi256_ps(upper), _mm256_castsi256_ps(lastIndex), high));
    upper = _mm256_andnot_si256(_mm256_castps_si256(low), upper);
    *i0 = lower;
    *i1 = upper;
    const __m256 inside = _mm256_sub_ps(p, _mm256_cvtepi32_ps(i));
    return _mm256_blendv_ps(_mm256_blendv_ps(inside, _mm256_sub_ps(p, last), high), p, low);
}

/// The index of voxel (0, y, z), and a voxel's value.
QX_SIMD_TARGET inline __m256i rowIndex8(__m256i y, __m256i z, __m256i nx, __m256i ny)
{
    // x varies fastest, then y, then z: with nx = 10 and ny = 20, voxel (3, 4, 5) is at (5 * 20 +
    // 4) * 10 + 3 = 1043. The products keep only 32 bits, so a volume may hold at most 2^31
    // voxels.
    return _mm256_mullo_epi32(_mm256_add_epi32(_mm256_mullo_epi32(z, ny), y), nx);
}
QX_SIMD_TARGET inline __m256 gather8(const float* data, __m256i row, __m256i x)
{
    return _mm256_i32gather_ps(data, _mm256_add_epi32(row, x), 4);
}

/// qxTrilinearSample of eight points.
QX_SIMD_TARGET inline __m256 trilinear8(const QxVolume& v, const Vec8& p)
{
    __m256i x0, x1, y0, y1, z0, z1;
    const __m256 fx = trilinearAxis8(p.x, v.nx, &x0, &x1);
    const __m256 fy = trilinearAxis8(p.y, v.ny, &y0, &y1);
    const __m256 fz = trilinearAxis8(p.z, v.nz, &z0, &z1);
    const __m256i nx = _mm256_set1_epi32(v.nx), ny = _mm256_set1_epi32(v.ny);
    const __m256i r00 = rowIndex8(y0, z0, nx, ny), r10 = rowIndex8(y1, z0, nx, ny);
    const __m256i r01 = rowIndex8(y0, z1, nx, ny), r11 = rowIndex8(y1, z1, nx, ny);
    const float* d = v.data;
    // The digits name the x, y and z corner, 0 for lower and 1 for upper; the row names carry y
    // and z only.
    const __m256 c000 = gather8(d, r00, x0), c100 = gather8(d, r00, x1), c010 = gather8(d, r10, x0);
    const __m256 c110 = gather8(d, r10, x1), c001 = gather8(d, r01, x0), c101 = gather8(d, r01, x1);
    const __m256 c011 = gather8(d, r11, x0), c111 = gather8(d, r11, x1);
    // Interpolation goes along x, then y, then z. A NaN at any of the eight corners makes the
    // sample NaN even where its fraction is 0, because NaN times 0 is NaN.
    const __m256 c00 = _mm256_add_ps(c000, _mm256_mul_ps(_mm256_sub_ps(c100, c000), fx));
    const __m256 c10 = _mm256_add_ps(c010, _mm256_mul_ps(_mm256_sub_ps(c110, c010), fx));
    const __m256 c01 = _mm256_add_ps(c001, _mm256_mul_ps(_mm256_sub_ps(c101, c001), fx));
    const __m256 c11 = _mm256_add_ps(c011, _mm256_mul_ps(_mm256_sub_ps(c111, c011), fx));
    const __m256 c0 = _mm256_add_ps(c00, _mm256_mul_ps(_mm256_sub_ps(c10, c00), fy));
    const __m256 c1 = _mm256_add_ps(c01, _mm256_mul_ps(_mm256_sub_ps(c11, c01), fy));
    return _mm256_add_ps(c0, _mm256_mul_ps(_mm256_sub_ps(c1, c0), fz));
}

// Writes just the first count lanes, so out may be shorter than eight.
QX_SIMD_TARGET inline void unpack(const Vec8& v, QxVec3* out, int count)
{
    alignas(32) float c[3][8];
    _mm256_store_ps(c[0], v.x);
    _mm256_store_ps(c[1], v.y);
    _mm256_store_ps(c[2], v.z);
    for (int i = 0; i < count; ++i)
        out[i] = qxVec3(c[0][i], c[1][i], c[2][i]);
}

} // namespace

// Builds the rays through pixels x .. x + 7 of row y and clips them to the volume. Bit i of the
// result says that rays[i] was filled; the entries of other lanes keep their old contents.
QX_SIMD_TARGET unsigned raySetup8(const QxRaycast& rc, int x, int y, QxRay* rays)
{
    const QxMat3& m = rc.inverseProjection;
    const __m256 xf =
        _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    const __m256 yf = set1(static_cast<float>(y));
    // qxMulPixel: (c0 * x + c1 * y) + c2.
    const Vec8 r = {
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(set1(m.c0.x), xf), _mm256_mul_ps(set1(m.c1.x), yf)),
                      set1(m.c2.x)),
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(set1(m.c0.y), xf), _mm256_mul_ps(set1(m.c1.y), yf)),
                      set1(m.c2.y)),
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(set1(m.c0.z), xf), _mm256_mul_ps(set1(m.c1.z), yf)),
                      set1(m.c2.z))};
    // With a unit direction, the distances tNear and tFar below are in world units along the ray.
    const Vec8 d = scale8(r, _mm256_div_ps(set1(1.0f), length8(r)));
    // qxIntersectRayBox over [-extent, extent].
    const Vec8 o = broadcast(rc.centre);
    // A zero component gives an infinite inverse, which makes that axis either no limit at all
    // (origin between the planes) or a miss. An origin exactly on a plane gives 0 * infinity =
    // NaN, and fmin8 and fmax8 then use the other plane.
    const Vec8 inv = {_mm256_div_ps(set1(1.0f), d.x), _mm256_div_ps(set1(1.0f), d.y),
                      _mm256_div_ps(set1(1.0f), d.z)};
    const QxVec3 lo = qxScale(rc.extent, -1.0f), hi = rc.extent;
    const __m256 x1 = _mm256_mul_ps(_mm256_sub_ps(set1(lo.x), o.x), inv.x),
                 x2 = _mm256_mul_ps(_mm256_sub_ps(set1(hi.x), o.x), inv.x);
    const __m256 y1 = _mm256_mul_ps(_mm256_sub_ps(set1(lo.y), o.y), inv.y),
                 y2 = _mm256_mul_ps(_mm256_sub_ps(set1(hi.y), o.y), inv.y);
    const __m256 z1 = _mm256_mul_ps(_mm256_sub_ps(set1(lo.z), o.z), inv.z),
                 z2 = _mm256_mul_ps(_mm256_sub_ps(set1(hi.z), o.z), inv.z);
    // The ray is inside the box from its last entry to its first exit. Slabs of 2..6, 3..9 and
    // 1..5 give tNear = 3 and tFar = 5, a hit; tNear at or beyond tFar is a miss.
    const __m256 tNear = fmax8(fmax8(fmin8(x1, x2), fmin8(y1, y2)), fmin8(z1, z2));
    const __m256 tFar = fmin8(fmin8(fmax8(x1, x2), fmax8(y1, y2)), fmax8(z1, z2));
    __m256 valid = _mm256_and_ps(_mm256_cmp_ps(tNear, tFar, _CMP_LT_OQ),
                                 _mm256_cmp_ps(tFar, _mm256_setzero_ps(), _CMP_NLE_UQ));
    if (_mm256_movemask_ps(valid) == 0)
        return 0;
    const Vec8 fromCentre = worldToVoxel8(o, rc.voxel, rc.res);
    const Vec8 entry = worldToVoxel8(add8(o, scale8(d, tNear)), rc.voxel, rc.res);
    // A negative tNear means that the ray's origin is already past the entry plane, so marching
    // starts at the origin and not behind it.
    const Vec8 s = select(_mm256_cmp_ps(tNear, _mm256_setzero_ps(), _CMP_LT_OQ), fromCentre, entry);
    const Vec8 e = worldToVoxel8(add8(o, scale8(d, tFar)), rc.voxel, rc.res);
    const Vec8 span = sub8(e, s);
    const __m256 length = length8(span);
    // A span of length zero has no direction and would divide by zero below.
    valid = _mm256_and_ps(valid, _mm256_cmp_ps(length, _mm256_setzero_ps(), _CMP_GT_OQ));
    // Start and end are in voxel coordinates, so rc.step is a length in voxels, not in world
    // units.
    const Vec8 delta = scale8(scale8(span, _mm256_div_ps(set1(1.0f), length)), set1(rc.step));
    alignas(32) int steps[8];
    // Truncating keeps the last sample before the exit, apart from rounding: a length of 10.7 with
    // step 0.5 gives 21 steps.
    _mm256_store_si256(reinterpret_cast<__m256i*>(steps),
                       _mm256_cvttps_epi32(_mm256_div_ps(length, set1(rc.step))));
    QxVec3 starts[8], deltas[8];
    unpack(s, starts, 8);
    unpack(delta, deltas, 8);
    const unsigned bits = static_cast<unsigned>(_mm256_movemask_ps(valid));
    for (int i = 0; i < 8; ++i)
        if (bits & (1u << i)) {
            rays[i].start = starts[i];
            rays[i].delta = deltas[i];
            rays[i].steps = steps[i];
        }
    return bits;
}

// Finds the surface point and normal for up to eight rays, each with its crossing between samples
// k - 1 and k. The return value has a bit for each ray with a usable normal.
QX_SIMD_TARGET unsigned refine8(const QxVolume& volume, const QxRaycast& rc, const QxRay* rays, const int* k,
                                int count, QxVec3* q, QxVec3* vertex, QxVec3* normal)
{
    alignas(32) float c[6][8];
    alignas(32) float kf[8];
    // count must be from 1 to 8, because lane 0 reads rays[0] and k[0] in any case. Filling idle
    // lanes with real values keeps their samples harmless until the final mask removes them.
    for (int i = 0; i < 8; ++i) {
        const int r = i < count ? i : 0; // idle lanes repeat the first ray
        c[0][i] = rays[r].start.x;
        c[1][i] = rays[r].start.y;
        c[2][i] = rays[r].start.z;
        c[3][i] = rays[r].delta.x;
        c[4][i] = rays[r].delta.y;
        c[5][i] = rays[r].delta.z;
        kf[i] = static_cast<float>(k[r]);
    }
    const Vec8 start = {_mm256_load_ps(c[0]), _mm256_load_ps(c[1]), _mm256_load_ps(c[2])};
    const Vec8 delta = {_mm256_load_ps(c[3]), _mm256_load_ps(c[4]), _mm256_load_ps(c[5])};
    const Vec8 p = add8(start, scale8(delta, _mm256_load_ps(kf))); // qxRaySample
    // a is the sample one step before b. The bisection expects the distance to be non-negative at
    // a and negative at b.
    Vec8 a = sub8(p, delta), b = p;
    __m256 fa = trilinear8(volume, a), fb = trilinear8(volume, b);
    const __m256 half = set1(0.5f);
    for (int r = 0; r < 3; ++r) { // qxBisect
        const Vec8 mid = scale8(add8(a, b), half);
        const __m256 fm = trilinear8(volume, mid);
        // A negative midpoint replaces b, any other replaces a, so the crossing stays bracketed;
        // three rounds shrink the bracket to an eighth of a step. A NaN midpoint is not negative
        // and therefore moves a.
        const __m256 negative = _mm256_cmp_ps(fm, _mm256_setzero_ps(), _CMP_LT_OQ);
        b = select(negative, mid, b);
        fb = _mm256_blendv_ps(fb, fm, negative);
        a = select(negative, a, mid);
        fa = _mm256_blendv_ps(fm, fa, negative);
    }
    // qxRefinedPoint.
    const __m256 steep =
        _mm256_cmp_ps(_mm256_andnot_ps(set1(-0.0f), _mm256_sub_ps(fb, fa)), set1(1e-10f), _CMP_GT_OQ);
    // Finds the zero of the line between the two values: fa = 0.3 and fb = -0.1 give 0.3 / 0.4,
    // three quarters of the way to b. Where the values are almost equal or NaN, steep is clear and
    // the middle of the bracket is used instead.
    const Vec8 interpolated = add8(a, scale8(sub8(b, a), _mm256_div_ps(fa, _mm256_sub_ps(fa, fb))));
    const Vec8 z = select(steep, interpolated, scale8(add8(a, b), half));
    const __m256 h = set1(rc.gradientOffset);
    // One sample at z serves all three forward differences. They are divided by the voxel size and
    // not by the offset h: h is the same for each axis and vanishes on normalising, whereas
    // unequal voxel sizes would tilt the normal.
    const __m256 f0 = trilinear8(volume, z);
    const Vec8 g = {_mm256_div_ps(_mm256_sub_ps(trilinear8(volume, {_mm256_add_ps(z.x, h), z.y, z.z}), f0),
                                  set1(rc.voxel.x)),
                    _mm256_div_ps(_mm256_sub_ps(trilinear8(volume, {z.x, _mm256_add_ps(z.y, h), z.z}), f0),
                                  set1(rc.voxel.y)),
                    _mm256_div_ps(_mm256_sub_ps(trilinear8(volume, {z.x, z.y, _mm256_add_ps(z.z, h)}), f0),
                                  set1(rc.voxel.z))};
    // qxNormalFromGradient, then qxIsValid of the normal.
    const __m256 length = length8(g);
    const Vec8 n = scale8(g, _mm256_div_ps(set1(1.0f), length));
    // Rejects flat gradients, whose inverse length is huge or infinite, and gradients that touched
    // a NaN voxel.
    const __m256 valid = _mm256_and_ps(_mm256_cmp_ps(length, set1(1e-10f), _CMP_GE_OQ), validOf(n));
    // qxVoxelToWorld.
    const Vec8 w = {
        _mm256_mul_ps(_mm256_add_ps(_mm256_sub_ps(z.x, set1(rc.res.x * 0.5f)), half), set1(rc.voxel.x)),
        _mm256_mul_ps(_mm256_add_ps(_mm256_sub_ps(z.y, set1(rc.res.y * 0.5f)), half), set1(rc.voxel.y)),
        _mm256_mul_ps(_mm256_add_ps(_mm256_sub_ps(z.z, set1(rc.res.z * 0.5f)), half), set1(rc.voxel.z))};
    // The three outputs are written for each of the count rays, including those whose bit is
    // clear, so the returned mask decides which entries may be used.
    unpack(z, q, count);
    unpack(w, vertex, count);
    unpack(n, normal, count);
    // Clears the idle lanes: count = 3 leaves the mask 7.
    return static_cast<unsigned>(_mm256_movemask_ps(valid)) & ((1u << count) - 1u);
}

// Merges one depth image into voxels x .. x + 7 of a line and returns the mask of voxels changed.
// When it returns 0, pixels, s, sw and inside have not been written.
QX_SIMD_TARGET unsigned fuseEight(const QxVoxelLine& line, int x, const QxIntrinsics& k, int w, int h,
                                  const float* rayDepth, float mu, float maxWeight, float* tsdf,
                                  float* weight, int* pixels, float* s, float* sw, unsigned* inside)
{
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 index =
        _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    // Camera points a + i * b.
    const __m256 px = _mm256_add_ps(_mm256_set1_ps(line.a.x), _mm256_mul_ps(_mm256_set1_ps(line.b.x), index));
    const __m256 py = _mm256_add_ps(_mm256_set1_ps(line.a.y), _mm256_mul_ps(_mm256_set1_ps(line.b.y), index));
    const __m256 pz = _mm256_add_ps(_mm256_set1_ps(line.a.z), _mm256_mul_ps(_mm256_set1_ps(line.b.z), index));
    // qxVoxelPixel.
    const __m256 front = _mm256_cmp_ps(pz, _mm256_setzero_ps(), _CMP_GT_OQ);
    // At or behind the camera plane this is infinite or has the wrong sign; the front mask removes
    // those lanes.
    const __m256 iz = _mm256_div_ps(one, pz);
    const __m256 u =
        _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(k.fx), px), iz), _mm256_set1_ps(k.cx));
    const __m256 v =
        _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(k.fy), py), iz), _mm256_set1_ps(k.cy));
    // Adding 0.5 and truncating picks the nearest pixel. The bounds are tested before truncation
    // because that rounds toward zero: u = -0.6 gives -0.1, which would truncate to pixel 0
    // although it lies outside the image.
    const __m256 ru = _mm256_add_ps(u, _mm256_set1_ps(0.5f)), rv = _mm256_add_ps(v, _mm256_set1_ps(0.5f));
    __m256 valid = _mm256_and_ps(front, _mm256_cmp_ps(ru, _mm256_setzero_ps(), _CMP_GE_OQ));
    valid = _mm256_and_ps(valid, _mm256_cmp_ps(ru, _mm256_set1_ps(static_cast<float>(w)), _CMP_LT_OQ));
    valid = _mm256_and_ps(valid, _mm256_cmp_ps(rv, _mm256_setzero_ps(), _CMP_GE_OQ));
    valid = _mm256_and_ps(valid, _mm256_cmp_ps(rv, _mm256_set1_ps(static_cast<float>(h)), _CMP_LT_OQ));
    if (_mm256_movemask_ps(valid) == 0)
        return 0;
    const __m256i validBits = _mm256_castps_si256(valid);
    // Lanes outside the image get index 0, so the pixels output holds no stray indices.
    const __m256i pixel = _mm256_and_si256(
        validBits, _mm256_add_epi32(_mm256_mullo_epi32(_mm256_cvttps_epi32(rv), _mm256_set1_epi32(w)),
                                    _mm256_cvttps_epi32(ru)));
    const __m256 d = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), rayDepth, pixel, valid, 4);
    // qxFuseDistance.
    const __m256 negativeMu = _mm256_set1_ps(-mu);
    __m256 keep = _mm256_and_ps(valid, _mm256_cmp_ps(d, _mm256_setzero_ps(), _CMP_NEQ_UQ));
    // An early test that avoids the square root. The range to a voxel is never shorter than its
    // pz, so a voxel more than mu behind the surface by pz is also too far behind by range.
    keep = _mm256_andnot_ps(_mm256_cmp_ps(_mm256_sub_ps(d, pz), negativeMu, _CMP_LT_OQ), keep);
    if (_mm256_movemask_ps(keep) == 0)
        return 0;
    // rayDepth is compared with the distance from the camera centre, so it must hold distances
    // along the ray and not plain z depths.
    const __m256 range = _mm256_sqrt_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(px, px), _mm256_mul_ps(py, py)), _mm256_mul_ps(pz, pz)));
    const __m256 diff = _mm256_sub_ps(d, range);
    // diff is positive in front of the surface and negative behind it. Voxels more than mu behind
    // are hidden from this view and stay as they are.
    keep = _mm256_andnot_ps(_mm256_cmp_ps(diff, negativeMu, _CMP_LT_OQ), keep);
    const unsigned updated = static_cast<unsigned>(_mm256_movemask_ps(keep));
    if (updated == 0)
        return 0;
    // With mu = 30, a diff of 60 is capped to 1, 15 gives 0.5 and -15 gives -0.5. Behind the
    // surface the weight falls linearly, so -0.5 counts with weight 0.5 and a voxel at -mu with
    // weight 0.
    const __m256 sample = _mm256_min_ps(_mm256_mul_ps(diff, _mm256_set1_ps(1.0f / mu)), one);
    const __m256 sampleWeight = _mm256_blendv_ps(_mm256_add_ps(one, sample), one,
                                                 _mm256_cmp_ps(sample, _mm256_setzero_ps(), _CMP_GE_OQ));
    const __m256 f0 = _mm256_loadu_ps(tsdf + x), w0 = _mm256_loadu_ps(weight + x);
    // Running weighted mean: w0 = 3, f0 = 0.2 and a sample of 0.6 with weight 1 give (0.6 + 0.6) /
    // 4 = 0.3.
    const __m256 blended =
        _mm256_div_ps(_mm256_add_ps(_mm256_mul_ps(w0, f0), _mm256_mul_ps(sampleWeight, sample)),
                      _mm256_add_ps(w0, sampleWeight));
    // A voxel still holding NaN takes the sample itself; averaging would keep it NaN forever.
    const __m256 f = _mm256_blendv_ps(blended, sample, _mm256_cmp_ps(f0, f0, _CMP_UNORD_Q));
    // Capping the stored weight leaves later samples a minimum influence, so the volume can still
    // follow changes.
    const __m256 w1 = _mm256_min_ps(_mm256_add_ps(w0, sampleWeight), _mm256_set1_ps(maxWeight));
    if (updated == 0xffu) { // free space in front of the surface: every voxel changes
        _mm256_storeu_ps(tsdf + x, f);
        _mm256_storeu_ps(weight + x, w1);
    } else {
        // f and w1 are also computed in rejected lanes, so the store has to skip those voxels.
        const __m256i storeMask = _mm256_castps_si256(keep);
        _mm256_maskstore_ps(tsdf + x, storeMask, f);
        _mm256_maskstore_ps(weight + x, storeMask, w1);
    }
    *inside = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_and_ps(keep, _mm256_cmp_ps(f, _mm256_setzero_ps(), _CMP_LE_OQ))));
    // All eight lanes are written here, but only those with a bit in the returned mask describe an
    // updated voxel.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels), pixel);
    _mm256_storeu_ps(s, sample);
    _mm256_storeu_ps(sw, sampleWeight);
    return updated;
}

#else

// These stubs keep callers compiling and linking. This false is the only clear sign of them, since
// a 0 from raySetup8 looks just like eight rays that miss the volume.
bool available()
{
    return false;
}

// The output row keeps whatever it held before, and the same goes for the two row functions below.
void bilateralRow(const unsigned short*, int, int, int, int, const QxBilateral&, unsigned short*) {}

void vertexTangentRow(const unsigned short*, int, int, int, int, const QxInverseIntrinsics&, float, float*,
                      float*, float*)
{
}

void normalRow(const float*, const float*, const float*, int, int, int, int, float, int, float*) {}

unsigned raySetup8(const QxRaycast&, int, int, QxRay*)
{
    return 0;
}

unsigned refine8(const QxVolume&, const QxRaycast&, const QxRay*, const int*, int, QxVec3*, QxVec3*, QxVec3*)
{
    return 0;
}

// Leaves the volume and the output arrays untouched, as an AVX2 call that updates no voxel does.
unsigned fuseEight(const QxVoxelLine&, int, const QxIntrinsics&, int, int, const float*, float, float, float*,
                   float*, int*, float*, float*, unsigned*)
{
    return 0;
}

#endif

} // namespace CpuSimd
} // namespace Quendrix
