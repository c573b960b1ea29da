// Per-pixel and per-voxel functions of the reconstruction engines, written once for the host loops
// (C++) and the OpenCL kernels (OpenCL C), so that both engines compute the same scan. An engine's
// loop or kernel only iterates and calls the element functions in here.
//
// Plain C: structs of floats and ints, value semantics, out-parameters through private pointers,
// float literals only, no fast-math. Values that differ between the engines (filter windows and
// sigmas, first-frame rules, the match gate) are parameters, never constants in here. Storage
// differs (half or float distances, 16-bit depth images or arrays): the small load functions of
// each side below hide it. On the host the element functions that read an image or a volume are
// templates over its source, so that a faster source (SIMD sampling, vertices back-projected where
// they are read) can stand in for the plain one; the host engine's accelerations (and its SIMD
// forms of a few of these functions) are tested bit for bit against its plain loops over them.
#ifndef QX_RECONSTRUCTION_FORMULAS_H
#define QX_RECONSTRUCTION_FORMULAS_H

#ifdef __OPENCL_VERSION__
// OpenCL C 1.1 has no static functions; one translation unit per program, so plain ones do.
#define QX_INLINE
#define QX_GLOBAL __global
#define QX_TEMPLATE(T)
#define QX_TEMPLATE2(T, U)
/// The parameter type of a source: the template parameter on the host, the one OpenCL type here.
#define QX_SOURCE(T, ClType) ClType
#define QX_DEPTH_IMAGE __read_only image2d_t
#define QX_COLOR_IMAGE __read_only image2d_t
#define qxSqrt(x) sqrt(x)
#define qxCeil(x) ceil(x)
#define qxFloor(x) floor(x)
#define qxExp(x) exp(x)
#define qxFabs(x) fabs(x)
#define qxFmin(a, b) fmin(a, b)
#define qxFmax(a, b) fmax(a, b)
typedef long QxIndex;
/// Distances are half floats on the device (a storage type: read and written through vload_half).
typedef half QxTsdf;
#else
#include <math.h>
// The host loops call these per pixel and per voxel: always inlined, so that each loop compiles to
// one body.
#if defined(__GNUC__) || defined(__clang__)
#define QX_INLINE inline __attribute__((always_inline))
#else
#define QX_INLINE inline
#endif
#define QX_GLOBAL
#define QX_TEMPLATE(T) template <typename T>
#define QX_TEMPLATE2(T, U) template <typename T, typename U>
#define QX_SOURCE(T, ClType) T
#define qxSqrt(x) sqrtf(x)
#define qxCeil(x) ceilf(x)
#define qxFloor(x) floorf(x)
#define qxExp(x) expf(x)
#define qxFabs(x) fabsf(x)
namespace Quendrix {
// fmin and fmax (a NaN argument yields the other one), inlined: without fast-math the library
// versions are calls.
inline float qxFmin(float a, float b) { return (b < a || a != a) ? b : a; }
inline float qxFmax(float a, float b) { return (b > a || a != a) ? b : a; }
typedef long long QxIndex;
typedef float QxTsdf;
#endif

// ---------------------------------------------------------------------------------------------
// Limits both engines use

#define QX_TANGENT_JUMP 30.0f          ///< mm a tangent's neighbour may lie from the point (twice that)
#define QX_NORMAL_NEIGHBOURHOOD 90.0f  ///< mm within which neighbouring tangents add to a normal
#define QX_MIN_NORMAL_SAMPLES 4        ///< tangents a normal needs
#define QX_DISCONTINUITY_RADIUS 3      ///< 7x7 window of the depth-jump test
#define QX_DEPTH_JUMP 500              ///< raw depth units (50 mm) that make a jump
#define QX_MIN_TRUNCATION_VOXELS 5.0f  ///< the truncation distance spans at least this many voxels
#define QX_MAX_COLOR_WEIGHT 32         ///< colour weights are whole numbers up to this
#define QX_CLIP_MARGIN 2.0f            ///< voxels a clipped voxel line keeps beyond its computed ends

// ---------------------------------------------------------------------------------------------
// Small vector algebra

typedef struct
{
    float x, y, z;
} QxVec3;

/// Rigid transform as three rows of the rotation and the translation.
typedef struct
{
    QxVec3 r0, r1, r2, t;
} QxRigid;

/// 3x3 matrix by columns.
typedef struct
{
    QxVec3 c0, c1, c2;
} QxMat3;

/// Camera matrix (no skew) and the entries of its inverse.
typedef struct
{
    float fx, fy, cx, cy;
} QxIntrinsics;

typedef struct
{
    float ifx, ify, icx, icy; ///< 1/fx, 1/fy, -cx/fx, -cy/fy
} QxInverseIntrinsics;

QX_INLINE QxVec3 qxVec3(float x, float y, float z)
{
    QxVec3 v;
    v.x = x;
    v.y = y;
    v.z = z;
    return v;
}

QX_INLINE QxVec3 qxAdd(QxVec3 a, QxVec3 b) { return qxVec3(a.x + b.x, a.y + b.y, a.z + b.z); }
QX_INLINE QxVec3 qxSub(QxVec3 a, QxVec3 b) { return qxVec3(a.x - b.x, a.y - b.y, a.z - b.z); }
QX_INLINE QxVec3 qxScale(QxVec3 a, float s) { return qxVec3(a.x * s, a.y * s, a.z * s); }
QX_INLINE float qxDot(QxVec3 a, QxVec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
QX_INLINE QxVec3 qxCross(QxVec3 a, QxVec3 b)
{
    return qxVec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
QX_INLINE float qxLength(QxVec3 a) { return qxSqrt(qxDot(a, a)); }
/// NaN is the only value unequal to itself (no fast-math anywhere).
QX_INLINE bool qxIsNan(float v) { return v != v; }
QX_INLINE bool qxIsValid(QxVec3 v) { return !qxIsNan(v.x) && !qxIsNan(v.y) && !qxIsNan(v.z); }
QX_INLINE QxVec3 qxInvalidVec3(void) { return qxVec3(NAN, NAN, NAN); }

QX_INLINE QxVec3 qxRotate(QxRigid m, QxVec3 p) { return qxVec3(qxDot(m.r0, p), qxDot(m.r1, p), qxDot(m.r2, p)); }
QX_INLINE QxVec3 qxTransform(QxRigid m, QxVec3 p) { return qxAdd(qxRotate(m, p), m.t); }
/// m * (x, y, 1).
QX_INLINE QxVec3 qxMulPixel(QxMat3 m, float x, float y)
{
    return qxAdd(qxAdd(qxScale(m.c0, x), qxScale(m.c1, y)), m.c2);
}

// ---------------------------------------------------------------------------------------------
// Storage of each side: maps of three floats per pixel (12-byte records, NaN = invalid), distances,
// depth images (raw units: tenths of a millimetre, 0 = none) and colour images.

/// A map of three floats per pixel, w pixels per row.
typedef struct
{
    QX_GLOBAL const float* p;
    int w;
} QxMap3;

QX_INLINE QxMap3 qxMap3(QX_GLOBAL const float* p, int w)
{
    QxMap3 m;
    m.p = p;
    m.w = w;
    return m;
}

QX_INLINE QxVec3 qxLoad3(QX_GLOBAL const float* p, QxIndex i)
{
    return qxVec3(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
}

QX_INLINE void qxStore3(QX_GLOBAL float* p, QxIndex i, QxVec3 v)
{
    p[3 * i] = v.x;
    p[3 * i + 1] = v.y;
    p[3 * i + 2] = v.z;
}

QX_INLINE QxVec3 qxMapAt(QxMap3 m, int x, int y) { return qxLoad3(m.p, (QxIndex)y * m.w + x); }
/// A map read as vertices (the tangent functions take any source of them).
QX_INLINE QxVec3 qxVertexAt(QxMap3 m, int x, int y) { return qxMapAt(m, x, y); }

#ifdef __OPENCL_VERSION__
__constant sampler_t qxNearestTexel = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

QX_INLINE float qxLoadTsdf(QX_GLOBAL const QxTsdf* p, QxIndex i) { return vload_half(i, p); }
QX_INLINE void qxStoreTsdf(QX_GLOBAL QxTsdf* p, QxIndex i, float v) { vstore_half_rte(v, i, p); }

/// Depth images are normalised 16-bit images: value * 65535 is the raw depth.
QX_INLINE int qxDepthAt(QX_DEPTH_IMAGE image, int x, int y)
{
    return (int)(read_imagef(image, qxNearestTexel, (int2)(x, y)).x * 65535.0f + 0.5f);
}

/// RGB of colour pixel index i of an RGBA image of width w.
QX_INLINE void qxColorAt(QX_COLOR_IMAGE image, int i, int w, int* rgb)
{
    const float4 c = read_imagef(image, qxNearestTexel, (int2)(i % w, i / w)) * 255.0f + 0.5f;
    rgb[0] = (int)c.x;
    rgb[1] = (int)c.y;
    rgb[2] = (int)c.z;
}
#else
inline float qxLoadTsdf(const QxTsdf* p, QxIndex i) { return p[i]; }
inline void qxStoreTsdf(QxTsdf* p, QxIndex i, float v) { p[i] = v; }

/// A depth image in host memory.
struct QxHostDepth
{
    const unsigned short* p;
    int w;
};
inline int qxDepthAt(QxHostDepth d, int x, int y) { return d.p[(QxIndex)y * d.w + x]; }

/// RGB of colour pixel index i of an RGB image in host memory.
inline void qxColorAt(const unsigned char* image, int i, int, int* rgb)
{
    rgb[0] = image[3 * (QxIndex)i];
    rgb[1] = image[3 * (QxIndex)i + 1];
    rgb[2] = image[3 * (QxIndex)i + 2];
}
#endif

// ---------------------------------------------------------------------------------------------
// Camera

/// The point at depth d (mm, along the optical axis) seen by pixel (x, y), in camera coordinates:
/// d * K^-1 * (x, y, 1) at integer pixel coordinates.
QX_INLINE QxVec3 qxBackProject(float x, float y, float d, QxInverseIntrinsics k)
{
    return qxVec3(d * (x * k.ifx + k.icx), d * (y * k.ify + k.icy), d);
}

/// Continuous pixel position of a camera point with p.z > 0.
QX_INLINE void qxProject(QxVec3 p, QxIntrinsics k, float* u, float* v)
{
    const float iz = 1.0f / p.z;
    *u = k.fx * p.x * iz + k.cx;
    *v = k.fy * p.y * iz + k.cy;
}

/// Nearest pixel index of a continuous coordinate in [0, size), or -1 outside. The range test is
/// done in floating point so that huge values never reach the integer conversion.
QX_INLINE int qxNearestPixel(float u, int size)
{
    const float r = u + 0.5f;
    if (!(r >= 0.0f && r < (float)size))
        return -1;
    return (int)r;
}

// ---------------------------------------------------------------------------------------------
// Depth filtering and surface maps (depth values in the sensor's raw units, 0 = none)

/// Bilateral weight of a neighbour at squared pixel distance dist2 whose value differs by diff.
QX_INLINE float qxBilateralWeight(float dist2, float diff, float sigmaSpace, float sigmaRange)
{
    return qxExp(-0.5f * (dist2 / (sigmaSpace * sigmaSpace) + diff * diff / (sigmaRange * sigmaRange)));
}

/// A bilateral filter: window radius, sigmas (pixels, raw units) and, on the host, optionally the
/// weights as a table by squared distance and difference (tableSize differences per distance,
/// zero beyond), which gives the same values as computing them.
typedef struct
{
    int radius;
    float sigmaSpace, sigmaRange;
    const float* table;
    int tableSize;
} QxBilateral;

QX_INLINE QxBilateral qxBilateral(int radius, float sigmaSpace, float sigmaRange)
{
    QxBilateral f;
    f.radius = radius;
    f.sigmaSpace = sigmaSpace;
    f.sigmaRange = sigmaRange;
    f.table = 0;
    f.tableSize = 0;
    return f;
}

QX_INLINE float qxBilateralWeightOf(QxBilateral f, int dist2, int diff)
{
#ifndef __OPENCL_VERSION__
    if (f.table)
        return diff < f.tableSize ? f.table[dist2 * f.tableSize + diff] : 0.0f;
#endif
    return qxBilateralWeight((float)dist2, (float)diff, f.sigmaSpace, f.sigmaRange);
}

/// Bilateral filter of pixel (x, y): pixels without depth stay without and are never averaged in.
/// One running sum per window row, the rows added in order; the mean is rounded (truncating moved
/// a flat surface's mean, a hair below the value in float, one unit closer).
QX_TEMPLATE(Depth)
QX_INLINE int qxBilateralPixel(QX_SOURCE(Depth, QX_DEPTH_IMAGE) depth, int w, int h, int x, int y, QxBilateral f)
{
    const int c = qxDepthAt(depth, x, y);
    if (c == 0)
        return 0;
    const int x0 = x - f.radius < 0 ? 0 : x - f.radius, x1 = x + f.radius > w - 1 ? w - 1 : x + f.radius;
    const int y0 = y - f.radius < 0 ? 0 : y - f.radius, y1 = y + f.radius > h - 1 ? h - 1 : y + f.radius;
    float sumW = 0.0f, sumWV = 0.0f;
    for (int yy = y0; yy <= y1; ++yy) {
        const int dy2 = (yy - y) * (yy - y);
        float rowW = 0.0f, rowWV = 0.0f;
        for (int xx = x0; xx <= x1; ++xx) {
            const int v = qxDepthAt(depth, xx, yy);
            if (v == 0)
                continue;
            const float wgt = qxBilateralWeightOf(f, dy2 + (xx - x) * (xx - x), v > c ? v - c : c - v);
            rowW += wgt;
            rowWV += wgt * (float)v;
        }
        sumW += rowW;
        sumWV += rowWV;
    }
    return (int)qxFmin(65535.0f, sumWV / sumW + 0.5f);
}

/// Whether a neighbour value takes part in the half-resolution average around centre value c.
/// A pixel without depth stays without depth, and no-depth neighbours are never averaged in.
QX_INLINE bool qxPyramidAccepts(int v, int c, int maxDifference)
{
    return c > 0 && v > 0 && (v - c < maxDifference) && (c - v < maxDifference);
}

/// Pixel (x, y) of the half-resolution depth made from a level of size sw x sh: the mean of the
/// 5x5 neighbourhood of (2x, 2y) over the depths closer than gate (raw units) to its centre.
QX_TEMPLATE(Depth)
QX_INLINE int qxPyramidPixel(QX_SOURCE(Depth, QX_DEPTH_IMAGE) depth, int sw, int sh, int x, int y, int gate)
{
    const int c = qxDepthAt(depth, 2 * x, 2 * y);
    if (c == 0)
        return 0;
    int sum = 0, count = 0;
    const int y0 = 2 * y - 2 < 0 ? 0 : 2 * y - 2, y1 = 2 * y + 2 > sh - 1 ? sh - 1 : 2 * y + 2;
    const int x0 = 2 * x - 2 < 0 ? 0 : 2 * x - 2, x1 = 2 * x + 2 > sw - 1 ? sw - 1 : 2 * x + 2;
    for (int yy = y0; yy <= y1; ++yy)
        for (int xx = x0; xx <= x1; ++xx) {
            const int v = qxDepthAt(depth, xx, yy);
            if (qxPyramidAccepts(v, c, gate)) {
                sum += v;
                ++count;
            }
        }
    return sum / count;
}

/// Camera point of pixel (x, y) of a depth level, invalid without depth.
QX_TEMPLATE(Depth)
QX_INLINE QxVec3 qxVertexPixel(QX_SOURCE(Depth, QX_DEPTH_IMAGE) depth, int x, int y, QxInverseIntrinsics k)
{
    const int v = qxDepthAt(depth, x, y);
    return v > 0 ? qxBackProject((float)x, (float)y, (float)v / 10.0f, k) : qxInvalidVec3();
}

/// Whether two points lie closer than maxDistance (mm); invalid points never do.
QX_INLINE bool qxWithin(QxVec3 a, QxVec3 b, float maxDistance)
{
    const QxVec3 d = qxSub(a, b);
    return qxDot(d, d) < maxDistance * maxDistance;
}

/// Tangent at p along one image axis from its neighbours before and after (invalid when without
/// depth). A neighbour continues p's surface when it lies within maxJump / 2 of p: the central
/// difference when both do, else the one-sided difference to the one that does, else invalid.
/// Depth with scattered holes (registered or upsampled sensors) thus still has tangents, and
/// edges never mix two surfaces.
QX_INLINE QxVec3 qxTangent(QxVec3 before, QxVec3 p, QxVec3 after, float maxJump)
{
    const bool hasBefore = qxIsValid(before) && qxWithin(p, before, 0.5f * maxJump);
    const bool hasAfter = qxIsValid(after) && qxWithin(after, p, 0.5f * maxJump);
    if (hasBefore && hasAfter)
        return qxScale(qxSub(after, before), 0.5f);
    if (hasAfter)
        return qxSub(after, p);
    if (hasBefore)
        return qxSub(p, before);
    return qxInvalidVec3();
}

/// The tangent pair of pixel (x, y) along x (u) and y (t): both or none, none at the image border
/// and without depth. The vertices come from any source with qxVertexAt.
QX_TEMPLATE(Vertices)
QX_INLINE void qxTangentPixel(QX_SOURCE(Vertices, QxMap3) vertices, int w, int h, int x, int y, float maxJump,
                              QxVec3* u, QxVec3* t)
{
    *u = qxInvalidVec3();
    *t = qxInvalidVec3();
    if (x < 1 || x > w - 2 || y < 1 || y > h - 2)
        return;
    const QxVec3 p = qxVertexAt(vertices, x, y);
    if (!qxIsValid(p))
        return;
    const QxVec3 a = qxTangent(qxVertexAt(vertices, x - 1, y), p, qxVertexAt(vertices, x + 1, y), maxJump);
    const QxVec3 b = qxTangent(qxVertexAt(vertices, x, y - 1), p, qxVertexAt(vertices, x, y + 1), maxJump);
    if (qxIsValid(a) && qxIsValid(b)) {
        *u = a;
        *t = b;
    }
}

/// Unit normal from the summed vertical (t) and horizontal (u) tangents, pointing toward the camera.
QX_INLINE QxVec3 qxNormalFromTangents(QxVec3 t, QxVec3 u)
{
    const QxVec3 n = qxCross(t, u);
    const float len = qxLength(n);
    if (!(len > 0.0f))
        return qxInvalidVec3();
    return qxScale(n, 1.0f / len);
}

/// Normal of pixel (x, y) from the tangents of its 4x4 neighbourhood (rows and columns -2 .. +1)
/// on its surface: neighbours within `neighbourhood` mm that have tangents; at least minSamples
/// of them, else invalid (and at the image border). One running sum per window row.
QX_INLINE QxVec3 qxNormalPixel(QxMap3 vertices, QxMap3 tangentsU, QxMap3 tangentsV, int w, int h, int x, int y,
                               float neighbourhood, int minSamples)
{
    if (x < 1 || x > w - 2 || y < 1 || y > h - 2)
        return qxInvalidVec3();
    const QxVec3 p = qxMapAt(vertices, x, y);
    if (!qxIsValid(p))
        return qxInvalidVec3();
    QxVec3 sumU = qxVec3(0.0f, 0.0f, 0.0f), sumT = qxVec3(0.0f, 0.0f, 0.0f);
    int count = 0;
    for (int yy = y - 2 < 0 ? 0 : y - 2; yy <= y + 1; ++yy) {
        QxVec3 rowU = qxVec3(0.0f, 0.0f, 0.0f), rowT = qxVec3(0.0f, 0.0f, 0.0f);
        for (int xx = x - 2 < 0 ? 0 : x - 2; xx <= x + 1; ++xx) {
            const QxVec3 nu = qxMapAt(tangentsU, xx, yy);
            if (!qxWithin(qxMapAt(vertices, xx, yy), p, neighbourhood) || !qxIsValid(nu))
                continue;
            rowU = qxAdd(rowU, nu);
            rowT = qxAdd(rowT, qxMapAt(tangentsV, xx, yy));
            ++count;
        }
        sumU = qxAdd(sumU, rowU);
        sumT = qxAdd(sumT, rowT);
    }
    return count >= minSamples ? qxNormalFromTangents(sumT, sumU) : qxInvalidVec3();
}

/// Curvature of pixel (x, y): the mean of 1 - n.n' over the 8 neighbours on its surface that have
/// normals; NaN without a normal or such neighbours.
QX_INLINE float qxCurvaturePixel(QxMap3 vertices, QxMap3 normals, int w, int h, int x, int y, float neighbourhood)
{
    const QxVec3 n = qxMapAt(normals, x, y);
    if (!qxIsValid(n))
        return NAN;
    const QxVec3 p = qxMapAt(vertices, x, y);
    float sum = 0.0f;
    int count = 0;
    for (int yy = y - 1 < 0 ? 0 : y - 1; yy <= (y + 1 > h - 1 ? h - 1 : y + 1); ++yy)
        for (int xx = x - 1 < 0 ? 0 : x - 1; xx <= (x + 1 > w - 1 ? w - 1 : x + 1); ++xx) {
            const QxVec3 nj = qxMapAt(normals, xx, yy);
            if ((xx == x && yy == y) || !qxIsValid(nj) || !qxWithin(qxMapAt(vertices, xx, yy), p, neighbourhood))
                continue;
            sum += 1.0f - qxDot(n, nj);
            ++count;
        }
    return count > 0 ? sum / (float)count : NAN;
}

// ---------------------------------------------------------------------------------------------
// Volume geometry (voxel coordinates: voxel (i, j, k) has its centre at (i, j, k))

/// Truncation distance mu (mm): never thinner than minVoxels voxels of the largest edge.
QX_INLINE float qxTruncation(float largestVoxel, float truncationParameter, float minVoxels)
{
    return qxFmax(minVoxels * largestVoxel, truncationParameter);
}

/// Ray-marching step in voxels.
QX_INLINE float qxRayStep(float stepFactor, float mu, float largestVoxel) { return stepFactor * mu / largestVoxel; }

/// Number of gradient sub-steps for a marching step; the gradient offset is 4 * step / that.
QX_INLINE float qxGradientDivisions(float step) { return qxCeil(4.0f * step); }

QX_INLINE QxVec3 qxVoxelToWorld(QxVec3 p, QxVec3 voxel, QxVec3 res)
{
    return qxVec3((p.x - res.x * 0.5f + 0.5f) * voxel.x, (p.y - res.y * 0.5f + 0.5f) * voxel.y,
                  (p.z - res.z * 0.5f + 0.5f) * voxel.z);
}

QX_INLINE QxVec3 qxWorldToVoxel(QxVec3 q, QxVec3 voxel, QxVec3 res)
{
    return qxVec3(q.x / voxel.x + res.x * 0.5f - 0.5f, q.y / voxel.y + res.y * 0.5f - 0.5f,
                  q.z / voxel.z + res.z * 0.5f - 0.5f);
}

/// Slab test of a ray against the box [bmin, bmax]. Axes the ray runs parallel to give infinite
/// slab parameters, which fmin and fmax handle.
QX_INLINE bool qxIntersectRayBox(QxVec3 bmin, QxVec3 bmax, QxVec3 o, QxVec3 d, float* tNear, float* tFar)
{
    const float ix = 1.0f / d.x, iy = 1.0f / d.y, iz = 1.0f / d.z;
    const float x1 = (bmin.x - o.x) * ix, x2 = (bmax.x - o.x) * ix;
    const float y1 = (bmin.y - o.y) * iy, y2 = (bmax.y - o.y) * iy;
    const float z1 = (bmin.z - o.z) * iz, z2 = (bmax.z - o.z) * iz;
    *tNear = qxFmax(qxFmax(qxFmin(x1, x2), qxFmin(y1, y2)), qxFmin(z1, z2));
    *tFar = qxFmin(qxFmin(qxFmax(x1, x2), qxFmax(y1, y2)), qxFmax(z1, z2));
    return *tNear < *tFar;
}

/// A whole-numbered coordinate clamped into the index range [0, n - 1] (NaN gives 0).
QX_INLINE int qxClampIndex(float f, int n)
{
    if (!(f >= 0.0f))
        return 0;
    if (f >= (float)(n - 1))
        return n - 1;
    return (int)f;
}

/// Index of the nearest voxel along one axis (floor(p + 0.5)), clamped into [0, n - 1]. For
/// non-negative values truncation is the floor, which spares the hot loops a rounding call.
QX_INLINE int qxNearestVoxel(float p, int n)
{
    const float f = p + 0.5f;
    if (!(f >= 0.0f))
        return 0;
    if (f >= (float)(n - 1))
        return n - 1;
    return (int)f;
}

/// Trilinear set-up along one axis: lower and upper index (floor(p) and floor(p) + 1) clamped into
/// the volume, and the fraction from the clamped lower index, so that positions outside take the
/// value of the border.
QX_INLINE float qxTrilinearAxis(float p, int n, int* i0, int* i1)
{
    if (!(p >= 0.0f)) {
        *i0 = 0;
        *i1 = 0;
        return p;
    }
    if (p >= (float)(n - 1)) {
        *i0 = n - 1;
        *i1 = n - 1;
        return p - (float)(n - 1);
    }
    const int i = (int)p;
    *i0 = i;
    *i1 = i + 1 < n ? i + 1 : n - 1;
    return p - (float)i;
}

QX_INLINE float qxTrilinear(float c000, float c100, float c010, float c110, float c001, float c101, float c011,
                            float c111, float fx, float fy, float fz)
{
    const float c00 = c000 + (c100 - c000) * fx;
    const float c10 = c010 + (c110 - c010) * fx;
    const float c01 = c001 + (c101 - c001) * fx;
    const float c11 = c011 + (c111 - c011) * fx;
    const float c0 = c00 + (c10 - c00) * fy;
    const float c1 = c01 + (c11 - c01) * fy;
    return c0 + (c1 - c0) * fz;
}

/// The distance volume: voxel (x, y, z) at (z * ny + y) * nx + x, in truncation units, NaN =
/// never observed.
typedef struct
{
    QX_GLOBAL const QxTsdf* data;
    int nx, ny, nz;
} QxVolume;

QX_INLINE QxIndex qxVoxelIndex(int nx, int ny, int x, int y, int z) { return ((QxIndex)z * ny + y) * nx + x; }
QX_INLINE float qxVoxelAt(QxVolume v, int x, int y, int z) { return qxLoadTsdf(v.data, qxVoxelIndex(v.nx, v.ny, x, y, z)); }

/// Index of the voxel nearest to p (voxel coordinates), clamped into the volume.
QX_INLINE QxIndex qxNearestVoxelIndex(int nx, int ny, int nz, QxVec3 p)
{
    return qxVoxelIndex(nx, ny, qxNearestVoxel(p.x, nx), qxNearestVoxel(p.y, ny), qxNearestVoxel(p.z, nz));
}

/// The value of the voxel nearest to p.
QX_INLINE float qxNearestSample(QxVolume v, QxVec3 p)
{
    return qxLoadTsdf(v.data, qxNearestVoxelIndex(v.nx, v.ny, v.nz, p));
}

/// Trilinear interpolation at p; positions outside take the value of the border, NaN samples make
/// the result NaN.
QX_INLINE float qxTrilinearSample(QxVolume v, QxVec3 p)
{
    int x0, x1, y0, y1, z0, z1;
    const float fx = qxTrilinearAxis(p.x, v.nx, &x0, &x1);
    const float fy = qxTrilinearAxis(p.y, v.ny, &y0, &y1);
    const float fz = qxTrilinearAxis(p.z, v.nz, &z0, &z1);
    return qxTrilinear(qxVoxelAt(v, x0, y0, z0), qxVoxelAt(v, x1, y0, z0), qxVoxelAt(v, x0, y1, z0),
                       qxVoxelAt(v, x1, y1, z0), qxVoxelAt(v, x0, y0, z1), qxVoxelAt(v, x1, y0, z1),
                       qxVoxelAt(v, x0, y1, z1), qxVoxelAt(v, x1, y1, z1), fx, fy, fz);
}

// ---------------------------------------------------------------------------------------------
// Surface prediction (ray casting)

/// Marching from a sample prev to the next sample cur: the surface lies between them.
QX_INLINE bool qxSurfaceCrossing(float prev, float cur) { return prev >= 0.0f && cur <= 0.0f; }
/// The ray leaves an object from behind: it ends without a surface.
QX_INLINE bool qxBackfaceCrossing(float prev, float cur) { return prev < 0.0f && cur > 0.0f; }

/// One bisection of the bracket [a (positive side), b (negative side)] with the midpoint m.
QX_INLINE void qxBisect(QxVec3* a, QxVec3* b, float* fa, float* fb, QxVec3 m, float fm)
{
    if (fm < 0.0f) {
        *b = m;
        *fb = fm;
    } else {
        *a = m;
        *fa = fm;
    }
}

/// The zero of the linear interpolation across the bracket, or its midpoint when flat.
QX_INLINE QxVec3 qxRefinedPoint(QxVec3 a, QxVec3 b, float fa, float fb)
{
    if (qxFabs(fb - fa) > 1e-10f)
        return qxAdd(a, qxScale(qxSub(b, a), fa / (fa - fb)));
    return qxScale(qxAdd(a, b), 0.5f);
}

/// Unit surface normal from a forward-difference gradient, pointing to the positive side;
/// invalid for a vanishing or undefined gradient.
QX_INLINE QxVec3 qxNormalFromGradient(QxVec3 g)
{
    const float len = qxLength(g);
    if (!(len >= 1e-10f))
        return qxInvalidVec3();
    return qxScale(g, 1.0f / len);
}

/// Brightness of a predicted point seen along the unit direction w.
QX_INLINE float qxShade(QxVec3 w, QxVec3 n) { return 0.2f + 0.8f * qxFabs(qxDot(w, n)); }

/// Grey value of the scene background in row y of an image of the given height (55 at the top,
/// 95 at the bottom).
QX_INLINE int qxBackgroundGrey(int y, int height)
{
    const float t = height > 1 ? (float)y / (float)(height - 1) : 0.0f;
    return (int)((1.0f - t) * 55.0f + t * 95.0f);
}

/// What every ray of a frame shares.
typedef struct
{
    QxMat3 inverseProjection; ///< (K R)^-1: pixel to ray direction in the volume frame
    QxVec3 centre;            ///< camera centre, volume mm
    QxVec3 voxel;             ///< voxel edges, mm
    QxVec3 res;               ///< voxels per axis
    QxVec3 extent;            ///< half the volume's size, mm: it spans [-extent, extent]
    float step;               ///< marching step, voxels
    float gradientOffset;     ///< voxels between the gradient's samples
} QxRaycast;

/// The ray casting of a frame seen through M = (K R)^-1 from camera centre c (volume mm).
QX_INLINE QxRaycast qxRaycast(QxMat3 m, QxVec3 c, QxVec3 voxel, QxVec3 res, float step)
{
    QxRaycast r;
    r.inverseProjection = m;
    r.centre = c;
    r.voxel = voxel;
    r.res = res;
    r.extent = qxVec3(res.x * 0.5f * voxel.x, res.y * 0.5f * voxel.y, res.z * 0.5f * voxel.z);
    r.step = step;
    r.gradientOffset = 4.0f * step / qxGradientDivisions(step);
    return r;
}

/// A pixel's ray through the volume: sample k lies at start + k * delta (voxel coordinates),
/// k = 0 .. steps - 1.
typedef struct
{
    QxVec3 start;
    QxVec3 delta;
    int steps;
} QxRay;

QX_INLINE QxVec3 qxRaySample(QxRay ray, int k) { return qxAdd(ray.start, qxScale(ray.delta, (float)k)); }

/// The ray of pixel (x, y) from the camera centre (or where it enters the volume) to where it
/// leaves the volume; false when it misses the volume.
QX_INLINE bool qxRaySetup(QxRaycast rc, int x, int y, QxRay* ray)
{
    const QxVec3 r = qxMulPixel(rc.inverseProjection, (float)x, (float)y);
    const QxVec3 d = qxScale(r, 1.0f / qxLength(r));
    float tNear, tFar;
    if (!qxIntersectRayBox(qxScale(rc.extent, -1.0f), rc.extent, rc.centre, d, &tNear, &tFar) || tFar <= 0.0f)
        return false;
    const QxVec3 s = tNear < 0.0f ? qxWorldToVoxel(rc.centre, rc.voxel, rc.res)
                                  : qxWorldToVoxel(qxAdd(rc.centre, qxScale(d, tNear)), rc.voxel, rc.res);
    const QxVec3 e = qxWorldToVoxel(qxAdd(rc.centre, qxScale(d, tFar)), rc.voxel, rc.res);
    const float length = qxLength(qxSub(e, s));
    if (!(length > 0.0f))
        return false;
    ray->start = s;
    ray->delta = qxScale(qxScale(qxSub(e, s), 1.0f / length), rc.step);
    ray->steps = (int)(length / rc.step);
    return true;
}

#define QX_RAY_GOES_ON 0 ///< the samples asked for hold no crossing
#define QX_RAY_HIT 1     ///< the surface lies between samples k - 1 and k
#define QX_RAY_ENDS 2    ///< the ray leaves an object from behind at sample k: no surface

/// Marches the ray's samples *k .. end - 1, *prev being the value of sample *k - 1, with
/// nearest-voxel samples; unobserved (NaN) voxels end nothing. On a crossing *k is the sample
/// after it.
QX_TEMPLATE(Volume)
QX_INLINE int qxMarchRay(QX_SOURCE(Volume, QxVolume) vol, QxRay ray, int* k, int end, float* prev)
{
    for (; *k < end; ++*k) {
        const float cur = qxNearestSample(vol, qxRaySample(ray, *k));
        if (qxSurfaceCrossing(*prev, cur))
            return QX_RAY_HIT;
        if (qxBackfaceCrossing(*prev, cur))
            return QX_RAY_ENDS;
        *prev = cur;
    }
    return QX_RAY_GOES_ON;
}

/// The surface between samples k - 1 and k: three bisections and the zero of the linear
/// interpolation (voxel coordinates q), its point (volume mm) and the unit normal of the
/// forward-difference gradient per millimetre (voxels of unequal edges give true normals).
/// False where the gradient vanishes.
QX_TEMPLATE(Volume)
QX_INLINE bool qxRefineSurface(QX_SOURCE(Volume, QxVolume) vol, QxRaycast rc, QxRay ray, int k, QxVec3* q,
                               QxVec3* vertex, QxVec3* normal)
{
    const QxVec3 p = qxRaySample(ray, k);
    QxVec3 a = qxSub(p, ray.delta), b = p;
    float fa = qxTrilinearSample(vol, a), fb = qxTrilinearSample(vol, b);
    for (int r = 0; r < 3; ++r) {
        const QxVec3 mid = qxScale(qxAdd(a, b), 0.5f);
        qxBisect(&a, &b, &fa, &fb, mid, qxTrilinearSample(vol, mid));
    }
    const QxVec3 z = qxRefinedPoint(a, b, fa, fb);
    const float h = rc.gradientOffset;
    const float f0 = qxTrilinearSample(vol, z);
    const QxVec3 g = qxVec3((qxTrilinearSample(vol, qxVec3(z.x + h, z.y, z.z)) - f0) / rc.voxel.x,
                            (qxTrilinearSample(vol, qxVec3(z.x, z.y + h, z.z)) - f0) / rc.voxel.y,
                            (qxTrilinearSample(vol, qxVec3(z.x, z.y, z.z + h)) - f0) / rc.voxel.z);
    const QxVec3 n = qxNormalFromGradient(g);
    if (!qxIsValid(n))
        return false;
    *q = z;
    *vertex = qxVoxelToWorld(z, rc.voxel, rc.res);
    *normal = n;
    return true;
}

/// The whole ray of pixel (x, y): set-up, marching over all samples and refinement. False where
/// the pixel sees no surface.
QX_TEMPLATE(Volume)
QX_INLINE bool qxCastRay(QX_SOURCE(Volume, QxVolume) vol, QxRaycast rc, int x, int y, QxVec3* q, QxVec3* vertex,
                         QxVec3* normal)
{
    QxRay ray;
    if (!qxRaySetup(rc, x, y, &ray))
        return false;
    float prev = qxNearestSample(vol, ray.start);
    int k = 1;
    if (qxMarchRay(vol, ray, &k, ray.steps, &prev) != QX_RAY_HIT)
        return false;
    return qxRefineSurface(vol, rc, ray, k, q, vertex, normal);
}

/// Scene pixel of a predicted point seen from the camera centre: shaded yellow, or shaded in the
/// colour of the voxel nearest to q when colors (RGB per voxel) is given.
QX_INLINE void qxScenePixel(QxRaycast rc, QxVec3 q, QxVec3 vertex, QxVec3 normal,
                            QX_GLOBAL const unsigned char* colors, int nx, int ny, int nz, int* rgb)
{
    const QxVec3 view = qxSub(vertex, rc.centre);
    const float shade = qxShade(qxScale(view, 1.0f / qxLength(view)), normal);
    float c[3] = {1.0f, 1.0f, 0.0f};
    if (colors) {
        const QxIndex i = qxNearestVoxelIndex(nx, ny, nz, q);
        for (int ch = 0; ch < 3; ++ch)
            c[ch] = (float)colors[3 * i + ch] / 255.0f;
    }
    for (int ch = 0; ch < 3; ++ch)
        rgb[ch] = (int)(shade * c[ch] * 255.0f);
}

/// Pixel (x, y) of the half-resolution predicted points, from a level of size sw x sh: the mean of
/// the 3x3 neighbourhood of (2x, 2y) when all of it is valid.
QX_INLINE QxVec3 qxDownsampleVertex(QxMap3 in, int sw, int sh, int x, int y)
{
    QxVec3 sum = qxVec3(0.0f, 0.0f, 0.0f);
    int count = 0;
    for (int yy = 2 * y - 1 < 0 ? 0 : 2 * y - 1; yy <= (2 * y + 1 > sh - 1 ? sh - 1 : 2 * y + 1); ++yy)
        for (int xx = 2 * x - 1 < 0 ? 0 : 2 * x - 1; xx <= (2 * x + 1 > sw - 1 ? sw - 1 : 2 * x + 1); ++xx) {
            const QxVec3 v = qxMapAt(in, xx, yy);
            if (!qxIsValid(v))
                return qxInvalidVec3();
            sum = qxAdd(sum, v);
            ++count;
        }
    return count > 0 ? qxScale(sum, 1.0f / (float)count) : qxInvalidVec3();
}

/// Pixel (x, y) of the half-resolution predicted normals: the mean of the valid ones of the 3x3
/// neighbourhood of (2x, 2y), not normalised again.
QX_INLINE QxVec3 qxDownsampleNormal(QxMap3 in, int sw, int sh, int x, int y)
{
    QxVec3 sum = qxVec3(0.0f, 0.0f, 0.0f);
    int count = 0;
    for (int yy = 2 * y - 1 < 0 ? 0 : 2 * y - 1; yy <= (2 * y + 1 > sh - 1 ? sh - 1 : 2 * y + 1); ++yy)
        for (int xx = 2 * x - 1 < 0 ? 0 : 2 * x - 1; xx <= (2 * x + 1 > sw - 1 ? sw - 1 : 2 * x + 1); ++xx) {
            const QxVec3 v = qxMapAt(in, xx, yy);
            if (qxIsValid(v)) {
                sum = qxAdd(sum, v);
                ++count;
            }
        }
    return count > 0 ? qxScale(sum, 1.0f / (float)count) : qxInvalidVec3();
}

// ---------------------------------------------------------------------------------------------
// Camera tracking (point-to-plane ICP with projective association)

/// Whether the measured point q (normal nq) and the model point mc (normal nc, both in the
/// camera frame) are a pair: closer than distance (mm) and normals within the angle whose
/// cosine is cosAngle. Invalid normals never match.
QX_INLINE bool qxIcpCompatible(QxVec3 q, QxVec3 nq, QxVec3 mc, QxVec3 nc, float distance, float cosAngle)
{
    return qxWithin(q, mc, distance) && qxFabs(qxDot(nq, nc)) > cosAngle;
}

/// Jacobian row (n x p, n) and residual n . (m - p) of a pair in the model frame: p the measured
/// point, m the model point, n the model normal. Returns the residual.
QX_INLINE float qxIcpRow(QxVec3 p, QxVec3 m, QxVec3 n, float* j)
{
    const QxVec3 c = qxCross(n, p);
    j[0] = c.x;
    j[1] = c.y;
    j[2] = c.z;
    j[3] = n.x;
    j[4] = n.y;
    j[5] = n.z;
    return qxDot(n, qxSub(m, p));
}

/// The 21 upper-triangle products j_a * j_b (a <= b, row by row) followed by the 6 products
/// j_a * r: the 27 terms of the normal equations of one pair.
QX_INLINE void qxIcpTerms(const float* j, float r, float* terms)
{
    int k = 0;
    for (int a = 0; a < 6; ++a)
        for (int b = a; b < 6; ++b)
            terms[k++] = j[a] * j[b];
    for (int a = 0; a < 6; ++a)
        terms[21 + a] = j[a] * r;
}

/// What every pixel of one ICP iteration on one level shares.
typedef struct
{
    QxIntrinsics k;     ///< the level's camera
    QxRigid toCamera;   ///< volume to camera: the current estimate
    QxRigid toVolume;   ///< its inverse
    float distance;     ///< mm a pair may lie apart
    float cosAngle;     ///< cosine of the angle its normals may make
    int w, h;           ///< the level's size
} QxIcpFrame;

/// Projective association of model pixel (x, y): its predicted point (volume frame) brought into
/// the camera and projected onto the measured maps. For a pair, the 27 terms of its row in the
/// normal equations and true; false for none (border pixels never pair).
QX_INLINE bool qxIcpPixel(QxMap3 predictedVertices, QxMap3 predictedNormals, QxMap3 vertices, QxMap3 normals,
                          QxIcpFrame f, int x, int y, float* terms)
{
    if (x < 1 || x > f.w - 2 || y < 1 || y > f.h - 2)
        return false;
    const QxVec3 m = qxMapAt(predictedVertices, x, y);
    if (!qxIsValid(m))
        return false;
    const QxVec3 mc = qxTransform(f.toCamera, m);
    if (!(mc.z > 1e-6f))
        return false;
    float u, v;
    qxProject(mc, f.k, &u, &v);
    const int px = qxNearestPixel(u, f.w), py = qxNearestPixel(v, f.h);
    if (px < 1 || px >= f.w - 1 || py < 1 || py >= f.h - 1)
        return false;
    const QxVec3 q = qxMapAt(vertices, px, py);
    if (!qxIsValid(q))
        return false;
    const QxVec3 n = qxMapAt(predictedNormals, x, y);
    if (!qxIcpCompatible(q, qxMapAt(normals, px, py), mc, qxRotate(f.toCamera, n), f.distance, f.cosAngle))
        return false;
    float j[6];
    const float r = qxIcpRow(qxTransform(f.toVolume, q), m, n, j);
    qxIcpTerms(j, r, terms);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Fusion into the volume

/// Distance from the camera centre to the measured point of pixel (x, y) at depth d (mm).
QX_INLINE float qxRayLength(float x, float y, float d, QxIntrinsics k)
{
    const float a = (x - k.cx) / k.fx;
    const float b = (y - k.cy) / k.fy;
    return qxSqrt(a * a + 1.0f + b * b) * d;
}

/// Whether a measured neighbour depth (raw units) differs from a pixel's by more than the jump
/// threshold; such pixels are not fused. Neighbours without depth are no jump: holes are missing
/// data, and real depth often has them scattered everywhere.
QX_INLINE bool qxDepthJump(int centre, int neighbour, int threshold)
{
    return neighbour > 0 && (neighbour - centre > threshold || centre - neighbour > threshold);
}

/// Whether pixel (x, y) is fused with its own depth: it has one and no depth jump in its 7x7
/// window.
QX_TEMPLATE(Depth)
QX_INLINE bool qxDepthUsable(QX_SOURCE(Depth, QX_DEPTH_IMAGE) depth, int w, int h, int x, int y)
{
    const int c = qxDepthAt(depth, x, y);
    if (c <= 0)
        return false;
    const int r = QX_DISCONTINUITY_RADIUS;
    for (int yy = y - r < 0 ? 0 : y - r; yy <= (y + r > h - 1 ? h - 1 : y + r); ++yy)
        for (int xx = x - r < 0 ? 0 : x - r; xx <= (x + r > w - 1 ? w - 1 : x + r); ++xx)
            if (qxDepthJump(c, qxDepthAt(depth, xx, yy), QX_DEPTH_JUMP))
                return false;
    return true;
}

#ifdef __OPENCL_VERSION__
/// On the device the depth image itself answers whether a pixel is usable.
QX_INLINE bool qxUsableAt(QX_DEPTH_IMAGE depth, int w, int h, int x, int y) { return qxDepthUsable(depth, w, h, x, y); }
#else
inline bool qxUsableAt(QxHostDepth depth, int w, int h, int x, int y) { return qxDepthUsable(depth, w, h, x, y); }
#endif

/// Depth (raw units) for a pixel without measurement between two usable neighbours on opposite
/// sides: their mean when they belong to one surface (no jump between them), else 0.
QX_INLINE int qxFillGap(int before, int after, int threshold)
{
    if (before <= 0 || after <= 0 || qxDepthJump(before, after, threshold))
        return 0;
    return (before + after + 1) / 2;
}

/// The depth (raw) pixel (x, y) is fused with: its own when usable; for an inner pixel without
/// depth, the bridged gap between the first pair of opposite usable neighbours of one surface
/// (across, along, then the diagonals, where a missing row meets a missing column); else 0. Depth
/// with scattered missing rows and columns (registered to a larger colour image) thus still
/// reaches every voxel it covers. `usable` answers qxUsableAt for a pixel (the depth image itself
/// on the device, a map of the 7x7 test on the host).
QX_TEMPLATE2(Depth, Usable)
QX_INLINE int qxFusionDepth(QX_SOURCE(Depth, QX_DEPTH_IMAGE) depth, QX_SOURCE(Usable, QX_DEPTH_IMAGE) usable, int w,
                            int h, int x, int y)
{
    const int c = qxDepthAt(depth, x, y);
    if (c > 0)
        return qxUsableAt(usable, w, h, x, y) ? c : 0;
    if (x < 1 || y < 1 || x > w - 2 || y > h - 2)
        return 0;
    const int dx[4] = {1, 0, 1, -1};
    const int dy[4] = {0, 1, 1, 1};
    for (int k = 0; k < 4; ++k) {
        const int ax = x - dx[k], ay = y - dy[k], bx = x + dx[k], by = y + dy[k];
        if (!qxUsableAt(usable, w, h, ax, ay) || !qxUsableAt(usable, w, h, bx, by))
            continue;
        const int filled = qxFillGap(qxDepthAt(depth, ax, ay), qxDepthAt(depth, bx, by), QX_DEPTH_JUMP);
        if (filled > 0)
            return filled;
    }
    return 0;
}

/// A line of voxels along one axis seen from the camera: voxel i of it lies at camera point
/// a + i * b.
typedef struct
{
    QxVec3 a, b;
} QxVoxelLine;

/// The line along axis (0 = x, 1 = y, 2 = z) through voxel (x, y, z), whose index along that axis
/// is 0. Voxel centres are origin + index * voxel, origin being the centre of voxel (0, 0, 0).
QX_INLINE QxVoxelLine qxVoxelLineAlong(QxRigid toCamera, QxVec3 voxel, QxVec3 res, int axis, int x, int y, int z)
{
    const QxVec3 origin = qxVoxelToWorld(qxVec3(0.0f, 0.0f, 0.0f), voxel, res);
    QxVoxelLine line;
    line.a = qxTransform(toCamera, qxVec3(origin.x + (float)x * voxel.x, origin.y + (float)y * voxel.y,
                                          origin.z + (float)z * voxel.z));
    if (axis == 0)
        line.b = qxVec3(toCamera.r0.x * voxel.x, toCamera.r1.x * voxel.x, toCamera.r2.x * voxel.x);
    else if (axis == 1)
        line.b = qxVec3(toCamera.r0.y * voxel.y, toCamera.r1.y * voxel.y, toCamera.r2.y * voxel.y);
    else
        line.b = qxVec3(toCamera.r0.z * voxel.z, toCamera.r1.z * voxel.z, toCamera.r2.z * voxel.z);
    return line;
}

QX_INLINE QxVec3 qxVoxelLinePoint(QxVoxelLine line, int i) { return qxAdd(line.a, qxScale(line.b, (float)i)); }

/// Narrows [lo, hi] to the i with a + b * i >= 0, widened by the clip margin and by the rounding
/// of the crossing: scale bounds the magnitude of the terms a and b were made of, so that the
/// crossing is off by at most a few units of scale / |b| in the last place.
QX_INLINE void qxNarrowLine(float a, float b, float scale, float* lo, float* hi)
{
    if (b > 0.0f)
        *lo = qxFmax(*lo, -a / b - (QX_CLIP_MARGIN + 1e-5f * scale / b));
    else if (b < 0.0f)
        *hi = qxFmin(*hi, -a / b + (QX_CLIP_MARGIN - 1e-5f * scale / b));
    else if (a < 0.0f)
        *hi = *lo - 1.0f;
}

/// Visible part of a line of n voxels whose camera points are a + i * b (i = 0 .. n - 1): the
/// voxels in front of the camera, nearer than farLimit (mm along the optical axis) and projecting
/// into the w x h image, widened so that rounding in this float test never drops a voxel. The
/// voxel tests stay exact; this only spares the voxels that cannot pass them. False when none.
QX_INLINE bool qxClipVoxelLine(QxVec3 a, QxVec3 b, int n, QxIntrinsics k, int w, int h, float farLimit, int* first,
                               int* last)
{
    float lo = 0.0f, hi = (float)(n - 1);
    const float span = (float)n;
    const float cu = k.cx + 0.5f, cv = k.cy + 0.5f;
    qxNarrowLine(a.z, b.z, qxFabs(a.z) + span * qxFabs(b.z), &lo, &hi); // in front
    qxNarrowLine(farLimit - a.z, -b.z, qxFabs(farLimit) + qxFabs(a.z) + span * qxFabs(b.z), &lo, &hi);
    // u >= -0.5 and u < w - 0.5, v likewise (multiplied by z > 0).
    const float ua = k.fx * a.x + cu * a.z, ub = k.fx * b.x + cu * b.z;
    const float us = qxFabs(k.fx * a.x) + qxFabs(cu * a.z) + span * (qxFabs(k.fx * b.x) + qxFabs(cu * b.z));
    qxNarrowLine(ua, ub, us, &lo, &hi);
    const float wa = (float)w * a.z, wb = (float)w * b.z;
    qxNarrowLine(wa - ua, wb - ub, us + qxFabs(wa) + span * qxFabs(wb), &lo, &hi);
    const float va = k.fy * a.y + cv * a.z, vb = k.fy * b.y + cv * b.z;
    const float vs = qxFabs(k.fy * a.y) + qxFabs(cv * a.z) + span * (qxFabs(k.fy * b.y) + qxFabs(cv * b.z));
    qxNarrowLine(va, vb, vs, &lo, &hi);
    const float ha = (float)h * a.z, hb = (float)h * b.z;
    qxNarrowLine(ha - va, hb - vb, vs + qxFabs(ha) + span * qxFabs(hb), &lo, &hi);
    lo = qxFmax(qxFloor(lo), 0.0f);
    hi = qxFmin(qxCeil(hi), (float)(n - 1));
    if (!(lo <= hi))
        return false;
    *first = (int)lo;
    *last = (int)hi;
    return true;
}

/// The depth pixel (pu, pv) the camera point pc of a voxel projects to; false behind the camera or
/// outside the image.
QX_INLINE bool qxVoxelPixelAt(QxVec3 pc, QxIntrinsics k, int w, int h, int* pu, int* pv)
{
    if (!(pc.z > 0.0f))
        return false;
    float u, v;
    qxProject(pc, k, &u, &v);
    *pu = qxNearestPixel(u, w);
    *pv = qxNearestPixel(v, h);
    return *pu >= 0 && *pv >= 0;
}

/// The same as an index y * w + x, -1 for none.
QX_INLINE int qxVoxelPixel(QxVec3 pc, QxIntrinsics k, int w, int h)
{
    int pu, pv;
    return qxVoxelPixelAt(pc, k, w, h, &pu, &pv) ? pv * w + pu : -1;
}

/// Truncated distance sample of a voxel at distance voxelRange from the camera, on the ray of
/// a pixel whose surface lies at rayDepth (both mm). False when the voxel lies more than mu
/// behind the surface; otherwise s in [-1, 1] and its weight (1 in front, falling to 0 at mu
/// behind).
QX_INLINE bool qxTsdfSample(float rayDepth, float voxelRange, float mu, float* s, float* w)
{
    const float diff = rayDepth - voxelRange;
    if (diff < -mu)
        return false;
    *s = qxFmin(diff * (1.0f / mu), 1.0f);
    *w = *s >= 0.0f ? 1.0f : 1.0f + *s;
    return true;
}

/// Running weighted average of a voxel's distance f (NaN = never observed) and weight.
QX_INLINE void qxTsdfUpdate(float* f, float* weight, float s, float w, float maxWeight)
{
    const float w0 = *weight;
    *f = qxIsNan(*f) ? s : (w0 * *f + w * s) / (w0 + w);
    *weight = qxFmin(w0 + w, maxWeight);
}

/// The distance update of a voxel at camera point pc whose pixel has the ray depth d (mm, 0 =
/// not fused): distance f and weight in and out, the sample s and its weight sw out. False (and
/// nothing changed) without depth or when the voxel lies more than mu behind the surface; the
/// optical-axis distance pc.z, never more than the voxel's range, rejects most such voxels before
/// the square root.
QX_INLINE bool qxFuseDistance(float d, QxVec3 pc, float mu, float maxWeight, float* f, float* weight, float* s,
                              float* sw)
{
    if (d == 0.0f || d - pc.z < -mu)
        return false;
    if (!qxTsdfSample(d, qxLength(pc), mu, s, sw))
        return false;
    qxTsdfUpdate(f, weight, *s, *sw, maxWeight);
    return true;
}

/// Whether a distance sample s may colour its voxel: only within the truncation band. A sample
/// clamped to 1 lies at least mu in front of the measured surface, whose colour (seen past it,
/// possibly at a grazing angle) is not the voxel's.
QX_INLINE bool qxColorSampleUsable(float s) { return s < 1.0f; }

/// Colour weight of a sample: head-on views (|nz| near 1) in front of the surface count most;
/// NaN for an invalid normal.
QX_INLINE float qxColorSampleWeight(float w, float nz) { return 2.0f * w * qxFabs(nz); }

/// The factor 1 / (wc + c0) that blends a sample of weight wc into a voxel of colour weight c0.
QX_INLINE float qxBlendFactor(float wc, float c0) { return 1.0f / (wc + c0); }

/// A colour channel blended with the sample weight wc into a voxel of colour weight c0 > 0
/// (factor from qxBlendFactor), rounded to the nearest value so that blending a colour with
/// itself keeps it.
QX_INLINE int qxBlendChannel(int pixel, int voxel, float wc, float c0, float factor)
{
    const int c = (int)(((float)pixel * wc + (float)voxel * c0) * factor + 0.5f);
    return c < 255 ? c : 255;
}

/// The colour weight after a blend, whole numbers up to maxColorWeight.
QX_INLINE int qxNextColorWeight(float wc, float c0, int maxColorWeight)
{
    const int c = (int)(wc + c0);
    return c < maxColorWeight ? c : maxColorWeight;
}

/// The colour rule of a voxel that took the distance sample s of weight sw (only samples within
/// the truncation band colour it): colour rgb and colour weight c0 in and out, pixel the colour of
/// its depth pixel, nz the z of that pixel's measured normal (NaN when it has none). The first
/// colour is copied exactly (only where the pixel has a normal); later ones are blended with the
/// weight of qxColorSampleWeight. False when nothing changed.
QX_INLINE bool qxFuseColor(float s, float sw, float nz, const int* pixel, int* rgb, int* c0, int maxColorWeight)
{
    if (!qxColorSampleUsable(s))
        return false;
    if (*c0 == 0) {
        if (qxIsNan(nz))
            return false;
        for (int ch = 0; ch < 3; ++ch)
            rgb[ch] = pixel[ch];
        *c0 = 1;
        return true;
    }
    const float wc = qxColorSampleWeight(sw, nz);
    if (qxIsNan(wc))
        return false;
    const float c0f = (float)*c0;
    const float factor = qxBlendFactor(wc, c0f);
    for (int ch = 0; ch < 3; ++ch)
        rgb[ch] = qxBlendChannel(pixel[ch], rgb[ch], wc, c0f, factor);
    *c0 = qxNextColorWeight(wc, c0f, maxColorWeight);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Colour pixel of a depth pixel. The colour image may have another size than the depth image and
// is never read outside. The rule, in order: the frame's mapping image when it has one; the same
// pixel when both images have one size; a projection through the colour camera when the sensor
// has colour intrinsics and a depth-to-colour transformation; else the centre-scaled pixel.

#define QX_COLOR_LOOKUP_MAPPING 0
#define QX_COLOR_LOOKUP_SAME 1
#define QX_COLOR_LOOKUP_PROJECTION 2
#define QX_COLOR_LOOKUP_SCALED 3

QX_INLINE int qxColorLookupMode(bool hasMapping, bool sameSize, bool hasProjection)
{
    if (hasMapping)
        return QX_COLOR_LOOKUP_MAPPING;
    if (sameSize)
        return QX_COLOR_LOOKUP_SAME;
    return hasProjection ? QX_COLOR_LOOKUP_PROJECTION : QX_COLOR_LOOKUP_SCALED;
}

/// Colour pixel from a mapping entry (continuous colour coordinates; infinite or NaN = none).
QX_INLINE bool qxColorPixelFromMapping(float mx, float my, int colorWidth, int colorHeight, int* cx, int* cy)
{
    *cx = qxNearestPixel(mx, colorWidth);
    *cy = qxNearestPixel(my, colorHeight);
    return *cx >= 0 && *cy >= 0;
}

/// Colour pixel of depth pixel (x, y) with depth d (mm): back-projected, moved into the colour
/// camera and projected, as the sensors make their mapping images. Points a rounding error
/// outside the image are clamped onto it.
QX_INLINE bool qxColorPixelFromProjection(int x, int y, float d, QxInverseIntrinsics depthInverse,
                                          QxRigid depthToColor, QxIntrinsics color, int colorWidth,
                                          int colorHeight, int* cx, int* cy)
{
    if (!(d > 0.0f))
        return false;
    const QxVec3 p = qxTransform(depthToColor, qxBackProject((float)x, (float)y, d, depthInverse));
    if (!(p.z > 0.0f))
        return false;
    float u, v;
    qxProject(p, color, &u, &v);
    const float tolerance = 1e-4f;
    const float maxU = (float)(colorWidth - 1), maxV = (float)(colorHeight - 1);
    if (!(u >= -tolerance && u <= maxU + tolerance && v >= -tolerance && v <= maxV + tolerance))
        return false;
    *cx = qxNearestPixel(qxFmin(maxU, qxFmax(0.0f, u)), colorWidth);
    *cy = qxNearestPixel(qxFmin(maxV, qxFmax(0.0f, v)), colorHeight);
    return *cx >= 0 && *cy >= 0;
}

/// The colour pixel under the centre of depth pixel (x, y) when both images span the same view.
QX_INLINE void qxColorPixelScaled(int x, int y, int depthWidth, int depthHeight, int colorWidth, int colorHeight,
                                  int* cx, int* cy)
{
    int u = (int)(((float)x + 0.5f) * (float)colorWidth / (float)depthWidth);
    int v = (int)(((float)y + 0.5f) * (float)colorHeight / (float)depthHeight);
    *cx = u < colorWidth ? u : colorWidth - 1;
    *cy = v < colorHeight ? v : colorHeight - 1;
}

/// Everything the colour lookup of a frame needs besides the images (the same struct is a kernel
/// argument: floats and ints only).
typedef struct
{
    int hasMapping;                   ///< the frame came with a mapping image
    int hasProjection;                ///< colour intrinsics and a depth-to-colour transformation
    QxInverseIntrinsics depthInverse; ///< level-0 depth camera
    QxIntrinsics color;               ///< colour camera
    QxRigid depthToColor;
} QxColorLookup;

/// Colour pixel index (cy * colorWidth + cx) of depth pixel (x, y) with raw depth rawDepth, or -1
/// for none. mapping: two floats per depth pixel, read only when the frame has one.
QX_INLINE int qxColorPixelOf(QxColorLookup l, QX_GLOBAL const float* mapping, int x, int y, int rawDepth, int w,
                             int h, int cw, int ch)
{
    int cx = -1, cy = -1;
    bool ok = true;
    switch (qxColorLookupMode(l.hasMapping != 0, cw == w && ch == h, l.hasProjection != 0)) {
    case QX_COLOR_LOOKUP_MAPPING: {
        const QxIndex i = (QxIndex)y * w + x;
        ok = qxColorPixelFromMapping(mapping[2 * i], mapping[2 * i + 1], cw, ch, &cx, &cy);
        break;
    }
    case QX_COLOR_LOOKUP_SAME:
        cx = x;
        cy = y;
        break;
    case QX_COLOR_LOOKUP_PROJECTION:
        ok = qxColorPixelFromProjection(x, y, (float)rawDepth / 10.0f, l.depthInverse, l.depthToColor, l.color, cw,
                                        ch, &cx, &cy);
        break;
    default:
        qxColorPixelScaled(x, y, w, h, cw, ch, &cx, &cy);
        break;
    }
    return ok ? cy * cw + cx : -1;
}

#ifndef __OPENCL_VERSION__
} // namespace Quendrix
#endif

#endif // QX_RECONSTRUCTION_FORMULAS_H
