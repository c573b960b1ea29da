// Per-pixel and per-voxel formulas of the reconstruction engines, written once for the host
// loops (C++) and the OpenCL kernels (OpenCL C), so that the two engines compute the same thing.
// Plain C: structs of floats, value semantics, out-parameters through private pointers, float
// literals only. Values that differ between the engines (filter windows and sigmas, first-frame
// rules, storage) are parameters, never constants in here.
#ifndef QX_RECONSTRUCTION_FORMULAS_H
#define QX_RECONSTRUCTION_FORMULAS_H

#ifdef __OPENCL_VERSION__
// OpenCL C 1.1 has no static functions; one translation unit per program, so plain ones do.
#define QX_INLINE
#define qxSqrt(x) sqrt(x)
#define qxCeil(x) ceil(x)
#define qxExp(x) exp(x)
#define qxFabs(x) fabs(x)
#define qxFmin(a, b) fmin(a, b)
#define qxFmax(a, b) fmax(a, b)
#else
#include <math.h>
#define QX_INLINE inline
#define qxSqrt(x) sqrtf(x)
#define qxCeil(x) ceilf(x)
#define qxExp(x) expf(x)
#define qxFabs(x) fabsf(x)
namespace Quendrix {
// fmin and fmax (a NaN argument yields the other one), inlined: without fast-math the library
// versions are calls.
inline float qxFmin(float a, float b) { return (b < a || a != a) ? b : a; }
inline float qxFmax(float a, float b) { return (b > a || a != a) ? b : a; }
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

/// Whether a neighbour value takes part in the half-resolution average around centre value c.
/// A pixel without depth stays without depth, and no-depth neighbours are never averaged in.
QX_INLINE bool qxPyramidAccepts(int v, int c, int maxDifference)
{
    return c > 0 && v > 0 && (v - c < maxDifference) && (c - v < maxDifference);
}

/// Whether two points lie closer than maxDistance (mm); invalid points never do.
QX_INLINE bool qxWithin(QxVec3 a, QxVec3 b, float maxDistance)
{
    const QxVec3 d = qxSub(a, b);
    return qxDot(d, d) < maxDistance * maxDistance;
}

/// Tangent at p along one image axis from its neighbours before and after (invalid when without
/// depth). A neighbour continues p's surface when it lies within maxJump / 2 of p: the central
/// difference when both do, else the one-sided difference to the one that does, else invalid. Depth with scattered holes (registered
/// or upsampled sensors) thus still has tangents, and edges never mix two surfaces.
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

/// Unit normal from the summed vertical (t) and horizontal (u) tangents, pointing toward the camera.
QX_INLINE QxVec3 qxNormalFromTangents(QxVec3 t, QxVec3 u)
{
    const QxVec3 n = qxCross(t, u);
    const float len = qxLength(n);
    if (!(len > 0.0f))
        return qxInvalidVec3();
    return qxScale(n, 1.0f / len);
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

/// Depth (raw units) for a pixel without measurement between two usable neighbours on opposite
/// sides: their mean when they belong to one surface (no jump between them), else 0.
QX_INLINE int qxFillGap(int before, int after, int threshold)
{
    if (before <= 0 || after <= 0 || qxDepthJump(before, after, threshold))
        return 0;
    return (before + after + 1) / 2;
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

// ---------------------------------------------------------------------------------------------
// Colour pixel of a depth pixel. The colour image may have another size than the depth image and
// is never read outside. The rule, in order: the mapping image when the frame has one; the same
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

#ifndef __OPENCL_VERSION__
} // namespace Quendrix
#endif

#endif // QX_RECONSTRUCTION_FORMULAS_H
