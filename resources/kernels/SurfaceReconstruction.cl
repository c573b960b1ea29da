// The reconstruction engine's frame step on the device: depth filtering and surface maps, surface
// prediction by ray casting, the per-pixel terms of the camera tracking and the fusion into the
// volumes. The formulas are those of the host engine (the shared header); only storage differs:
// distances are half floats, three-float maps are 12-byte records, depth images are normalised
// 16-bit images (value * 65535 = tenths of a millimetre).
//
// Built twice: plain, and with -D COLOR_VOLUME for the colour volume's predictSurface,
// initVolume and integrate. Every kernel ignores work items outside its image or volume, since
// global sizes are padded to whole work-groups.

#include "common/reconstructionformulas.h"

__constant sampler_t kNearest = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

// ---------------------------------------------------------------------------------------------
// Storage helpers

int rawDepth(__read_only image2d_t image, int x, int y)
{
    return (int)(read_imagef(image, kNearest, (int2)(x, y)).x * 65535.0f + 0.5f);
}

void writeRawDepth(__write_only image2d_t image, int x, int y, int value)
{
    write_imagef(image, (int2)(x, y), (float4)((float)value / 65535.0f, 0.0f, 0.0f, 1.0f));
}

QxVec3 load3(__global const float* map, int i)
{
    const float3 v = vload3(i, map);
    return qxVec3(v.x, v.y, v.z);
}

void store3(__global float* map, int i, QxVec3 v) { vstore3((float3)(v.x, v.y, v.z), i, map); }

/// Rigid transform from a column-major 4x4 matrix.
QxRigid rigidFromMatrix(__global const float* m)
{
    QxRigid r;
    r.r0 = qxVec3(m[0], m[4], m[8]);
    r.r1 = qxVec3(m[1], m[5], m[9]);
    r.r2 = qxVec3(m[2], m[6], m[10]);
    r.t = qxVec3(m[12], m[13], m[14]);
    return r;
}

QxIntrinsics intrinsicsFrom(float4 k)
{
    QxIntrinsics i;
    i.fx = k.x;
    i.fy = k.y;
    i.cx = k.z;
    i.cy = k.w;
    return i;
}

// ---------------------------------------------------------------------------------------------
// Depth stage

/// Bilateral filter of the raw depth. The window is size pixels wide (odd; an even size widens to
/// the next odd one); pixels without depth stay without and are never averaged in.
__kernel void bilateralFilter(__read_only image2d_t input, __write_only image2d_t output, float sigmaSpace,
                              float sigmaRange, int size)
{
    const int x = get_global_id(0), y = get_global_id(1);
    const int w = get_image_width(input), h = get_image_height(input);
    if (x >= w || y >= h)
        return;
    const int c = rawDepth(input, x, y);
    if (c == 0) {
        writeRawDepth(output, x, y, 0);
        return;
    }
    const float rangeRaw = sigmaRange * 65535.0f;
    const int radius = max(size, 1) / 2;
    const int x0 = max(0, x - radius), x1 = min(w - 1, x + radius);
    const int y0 = max(0, y - radius), y1 = min(h - 1, y + radius);
    float sumW = 0.0f, sumWV = 0.0f;
    for (int yy = y0; yy <= y1; ++yy) {
        float rowW = 0.0f, rowWV = 0.0f;
        for (int xx = x0; xx <= x1; ++xx) {
            const int v = rawDepth(input, xx, yy);
            if (v == 0)
                continue;
            const float wgt = qxBilateralWeight((float)((yy - y) * (yy - y) + (xx - x) * (xx - x)), (float)abs(v - c),
                                                sigmaSpace, rangeRaw);
            rowW += wgt;
            rowWV += wgt * (float)v;
        }
        sumW += rowW;
        sumWV += rowWV;
    }
    writeRawDepth(output, x, y, (int)fmin(65535.0f, sumWV / sumW + 0.5f));
}

/// Half-resolution depth: the mean of the 5x5 neighbourhood of source pixel (2x, 2y) over the
/// depths within three range sigmas of the centre.
__kernel void downsample(__read_only image2d_t input, __write_only image2d_t output, float sigmaRange)
{
    const int x = get_global_id(0), y = get_global_id(1);
    const int w = get_image_width(output), h = get_image_height(output);
    if (x >= w || y >= h)
        return;
    const int sw = get_image_width(input), sh = get_image_height(input);
    const int c = rawDepth(input, 2 * x, 2 * y);
    if (c == 0) {
        writeRawDepth(output, x, y, 0);
        return;
    }
    const int gate = (int)(3.0f * sigmaRange * 65535.0f + 0.5f);
    int sum = 0, count = 0;
    for (int yy = max(0, 2 * y - 2); yy <= min(sh - 1, 2 * y + 2); ++yy)
        for (int xx = max(0, 2 * x - 2); xx <= min(sw - 1, 2 * x + 2); ++xx) {
            const int v = rawDepth(input, xx, yy);
            if (qxPyramidAccepts(v, c, gate)) {
                sum += v;
                ++count;
            }
        }
    writeRawDepth(output, x, y, sum / count);
}

/// Camera-space point of every pixel; kinv = (1/fx, 1/fy, -cx/fx, -cy/fy).
__kernel void computeVertexMap(__read_only image2d_t depth, float4 kinv, __global float* vertices)
{
    const int x = get_global_id(0), y = get_global_id(1);
    const int w = get_image_width(depth), h = get_image_height(depth);
    if (x >= w || y >= h)
        return;
    const int v = rawDepth(depth, x, y);
    QxInverseIntrinsics k;
    k.ifx = kinv.x;
    k.ify = kinv.y;
    k.icx = kinv.z;
    k.icy = kinv.w;
    store3(vertices, y * w + x, v > 0 ? qxBackProject((float)x, (float)y, (float)v / 10.0f, k) : qxInvalidVec3());
}

/// Tangents along x (A) and y (B); both invalid unless both exist, and at the image border.
__kernel void computeTangentMap(int w, int h, __global const float* vertices, __global float* tangentsA,
                                __global float* tangentsB)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= w || y >= h)
        return;
    const int i = y * w + x;
    const QxVec3 p = load3(vertices, i);
    QxVec3 u = qxInvalidVec3(), t = qxInvalidVec3();
    if (x >= 1 && x <= w - 2 && y >= 1 && y <= h - 2 && qxIsValid(p)) {
        u = qxTangent(load3(vertices, i - 1), p, load3(vertices, i + 1), QX_TANGENT_JUMP);
        t = qxTangent(load3(vertices, i - w), p, load3(vertices, i + w), QX_TANGENT_JUMP);
        if (!qxIsValid(u) || !qxIsValid(t))
            u = t = qxInvalidVec3();
    }
    store3(tangentsA, i, u);
    store3(tangentsB, i, t);
}

/// Unit normal from the tangents of the 4x4 neighbourhood (rows and columns -2 .. +1) on the
/// point's surface.
__kernel void computeNormalMap(int w, int h, __global const float* vertices, __global const float* tangentsA,
                               __global const float* tangentsB, __global float* normals)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= w || y >= h)
        return;
    const int i = y * w + x;
    QxVec3 n = qxInvalidVec3();
    const QxVec3 p = load3(vertices, i);
    if (x >= 1 && x <= w - 2 && y >= 1 && y <= h - 2 && qxIsValid(p)) {
        QxVec3 sumU = qxVec3(0.0f, 0.0f, 0.0f), sumT = qxVec3(0.0f, 0.0f, 0.0f);
        int count = 0;
        for (int yy = max(0, y - 2); yy <= y + 1; ++yy) {
            QxVec3 rowU = qxVec3(0.0f, 0.0f, 0.0f), rowT = qxVec3(0.0f, 0.0f, 0.0f);
            for (int xx = max(0, x - 2); xx <= x + 1; ++xx) {
                const int j = yy * w + xx;
                const QxVec3 nu = load3(tangentsA, j);
                if (!qxWithin(load3(vertices, j), p, QX_NORMAL_NEIGHBOURHOOD) || !qxIsValid(nu))
                    continue;
                rowU = qxAdd(rowU, nu);
                rowT = qxAdd(rowT, load3(tangentsB, j));
                ++count;
            }
            sumU = qxAdd(sumU, rowU);
            sumT = qxAdd(sumT, rowT);
        }
        if (count >= QX_MIN_NORMAL_SAMPLES)
            n = qxNormalFromTangents(sumT, sumU);
    }
    store3(normals, i, n);
}

/// Curvature: the mean of 1 - n.n' over the 8 neighbours on the point's surface with normals;
/// NaN without a normal or such neighbours.
__kernel void computeCurvatureMap(int w, int h, __global const float* vertices, __global const float* tangentsA,
                                  __global const float* tangentsB, __global const float* normals,
                                  __global float* curvature)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= w || y >= h)
        return;
    const int i = y * w + x;
    const QxVec3 p = load3(vertices, i);
    const QxVec3 n = load3(normals, i);
    float value = NAN;
    if (qxIsValid(n)) {
        float sum = 0.0f;
        int count = 0;
        for (int yy = max(0, y - 1); yy <= min(h - 1, y + 1); ++yy)
            for (int xx = max(0, x - 1); xx <= min(w - 1, x + 1); ++xx) {
                const int j = yy * w + xx;
                const QxVec3 nj = load3(normals, j);
                if (j == i || !qxIsValid(nj) || !qxWithin(load3(vertices, j), p, QX_NORMAL_NEIGHBOURHOOD))
                    continue;
                sum += 1.0f - qxDot(n, nj);
                ++count;
            }
        if (count > 0)
            value = sum / (float)count;
    }
    curvature[i] = value;
}

// ---------------------------------------------------------------------------------------------
// Surface prediction

typedef struct
{
    __global const half* data;
    int nx, ny, nz;
} Volume;

float voxelAt(Volume v, int x, int y, int z) { return vload_half(((long)z * v.ny + y) * v.nx + x, v.data); }

float nearestSample(Volume v, QxVec3 p)
{
    return voxelAt(v, qxNearestVoxel(p.x, v.nx), qxNearestVoxel(p.y, v.ny), qxNearestVoxel(p.z, v.nz));
}

float trilinearSample(Volume v, QxVec3 p)
{
    int x0, x1, y0, y1, z0, z1;
    const float fx = qxTrilinearAxis(p.x, v.nx, &x0, &x1);
    const float fy = qxTrilinearAxis(p.y, v.ny, &y0, &y1);
    const float fz = qxTrilinearAxis(p.z, v.nz, &z0, &z1);
    return qxTrilinear(voxelAt(v, x0, y0, z0), voxelAt(v, x1, y0, z0), voxelAt(v, x0, y1, z0), voxelAt(v, x1, y1, z0),
                       voxelAt(v, x0, y0, z1), voxelAt(v, x1, y0, z1), voxelAt(v, x0, y1, z1), voxelAt(v, x1, y1, z1),
                       fx, fy, fz);
}

/// Follows the ray of every pixel from the camera centre c (volume mm) through the volume in steps of
/// `step` voxels to the first crossing into the surface, refines it, and writes point, normal,
/// match flag and the shaded scene pixel. The normal map is not needed here.
__kernel void predictSurface(__global const half* tsdf, __global const float* weights,
#ifdef COLOR_VOLUME
                             __global const uchar* colors,
#endif
                             int3 resolution, float3 voxelSize, float3 c, __global const float* inverseProjection,
                             float step, float fine, int w, int h, __global float* predictedVertices,
                             __global float* predictedNormals, float3 cNormalised, __global uchar* scene,
#ifdef COLOR_VOLUME
                             char showColor,
#endif
                             __global float* matches, __global const float* normals)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= w || y >= h)
        return;
    const int i = y * w + x;
    const uchar grey = (uchar)qxBackgroundGrey(y, h);
    vstore3((uchar3)(grey, grey, grey), i, scene);
    matches[i] = 0.0f;
    store3(predictedVertices, i, qxInvalidVec3());
    store3(predictedNormals, i, qxInvalidVec3());

    Volume vol;
    vol.data = tsdf;
    vol.nx = resolution.x;
    vol.ny = resolution.y;
    vol.nz = resolution.z;
    const QxVec3 voxel = qxVec3(voxelSize.x, voxelSize.y, voxelSize.z);
    const QxVec3 res = qxVec3((float)resolution.x, (float)resolution.y, (float)resolution.z);
    const QxVec3 extent = qxVec3(res.x * 0.5f * voxel.x, res.y * 0.5f * voxel.y, res.z * 0.5f * voxel.z);
    const QxVec3 centre = qxVec3(c.x, c.y, c.z);
    const QxVec3 cVoxel = qxWorldToVoxel(centre, voxel, res);
    const float offset = 4.0f * step / fine;

    // Ray direction M * (x, y, 1), M column-major.
    __global const float* m = inverseProjection;
    const float fxp = (float)x, fyp = (float)y;
    const float rx = m[0] * fxp + m[3] * fyp + m[6];
    const float ry = m[1] * fxp + m[4] * fyp + m[7];
    const float rz = m[2] * fxp + m[5] * fyp + m[8];
    const QxVec3 d = qxScale(qxVec3(rx, ry, rz), 1.0f / sqrt(rx * rx + ry * ry + rz * rz));
    float tNear, tFar;
    if (!qxIntersectRayBox(qxScale(extent, -1.0f), extent, centre, d, &tNear, &tFar) || tFar <= 0.0f)
        return;
    const QxVec3 s = tNear < 0.0f ? cVoxel : qxWorldToVoxel(qxAdd(centre, qxScale(d, tNear)), voxel, res);
    const QxVec3 e = qxWorldToVoxel(qxAdd(centre, qxScale(d, tFar)), voxel, res);
    const float length = qxLength(qxSub(e, s));
    if (!(length > 0.0f))
        return;
    const QxVec3 delta = qxScale(qxSub(e, s), step / length);
    const int steps = (int)(length / step);

    float prev = nearestSample(vol, s);
    bool found = false;
    QxVec3 p = s;
    for (int k = 1; k < steps; ++k) {
        p = qxAdd(s, qxScale(delta, (float)k));
        const float cur = nearestSample(vol, p);
        if (qxSurfaceCrossing(prev, cur)) {
            found = true;
            break;
        }
        if (qxBackfaceCrossing(prev, cur))
            break;
        prev = cur;
    }
    if (!found)
        return;

    QxVec3 a = qxSub(p, delta), b = p;
    float fa = trilinearSample(vol, a), fb = trilinearSample(vol, b);
    for (int r = 0; r < 3; ++r) {
        const QxVec3 mid = qxScale(qxAdd(a, b), 0.5f);
        qxBisect(&a, &b, &fa, &fb, mid, trilinearSample(vol, mid));
    }
    const QxVec3 q = qxRefinedPoint(a, b, fa, fb);
    const float f0 = trilinearSample(vol, q);
    const QxVec3 g = qxVec3((trilinearSample(vol, qxVec3(q.x + offset, q.y, q.z)) - f0) / voxel.x,
                            (trilinearSample(vol, qxVec3(q.x, q.y + offset, q.z)) - f0) / voxel.y,
                            (trilinearSample(vol, qxVec3(q.x, q.y, q.z + offset)) - f0) / voxel.z);
    const QxVec3 n = qxNormalFromGradient(g);
    if (!qxIsValid(n))
        return;
    const QxVec3 vertex = qxVoxelToWorld(q, voxel, res);
    store3(predictedVertices, i, vertex);
    store3(predictedNormals, i, n);
    matches[i] = 1.0f;

    const QxVec3 view = qxSub(vertex, centre);
    const float shade = qxShade(qxScale(view, 1.0f / qxLength(view)), n);
    float3 rgb = (float3)(1.0f, 1.0f, 0.0f);
#ifdef COLOR_VOLUME
    if (showColor) {
        const long index = ((long)qxNearestVoxel(q.z, vol.nz) * vol.ny + qxNearestVoxel(q.y, vol.ny)) * vol.nx +
                           qxNearestVoxel(q.x, vol.nx);
        rgb = convert_float3(vload3(index, colors)) / 255.0f;
    }
#endif
    vstore3(convert_uchar3(shade * rgb * 255.0f), i, scene);
}

/// Half-resolution predicted points: the mean of the 3x3 neighbourhood of (2x, 2y) when all of it
/// is valid.
__kernel void downsampleVertexMap(__global const float* input, __global float* output, int sw, int sh, int w, int h)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= w || y >= h)
        return;
    QxVec3 sum = qxVec3(0.0f, 0.0f, 0.0f);
    int count = 0;
    bool valid = true;
    for (int yy = max(0, 2 * y - 1); yy <= min(sh - 1, 2 * y + 1); ++yy)
        for (int xx = max(0, 2 * x - 1); xx <= min(sw - 1, 2 * x + 1); ++xx) {
            const QxVec3 v = load3(input, yy * sw + xx);
            if (qxIsValid(v)) {
                sum = qxAdd(sum, v);
                ++count;
            } else {
                valid = false;
            }
        }
    store3(output, y * w + x, valid && count > 0 ? qxScale(sum, 1.0f / (float)count) : qxInvalidVec3());
}

/// Half-resolution predicted normals: the mean of the valid ones of the 3x3 neighbourhood.
__kernel void downsampleNormalMap(__global const float* input, __global float* output, int sw, int sh, int w, int h)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= w || y >= h)
        return;
    QxVec3 sum = qxVec3(0.0f, 0.0f, 0.0f);
    int count = 0;
    for (int yy = max(0, 2 * y - 1); yy <= min(sh - 1, 2 * y + 1); ++yy)
        for (int xx = max(0, 2 * x - 1); xx <= min(sw - 1, 2 * x + 1); ++xx) {
            const QxVec3 v = load3(input, yy * sw + xx);
            if (qxIsValid(v)) {
                sum = qxAdd(sum, v);
                ++count;
            }
        }
    store3(output, y * w + x, count > 0 ? qxScale(sum, 1.0f / (float)count) : qxInvalidVec3());
}

// ---------------------------------------------------------------------------------------------
// Camera tracking

/// The 27 terms of every predicted pixel's pair (zeros for a pixel without one): plane k holds term
/// k of every pixel, the planes planeStride floats apart.
__kernel void computeICP(__global const float* predictedVertices, __global const float* predictedNormals,
                         __global const float* vertices, __global const float* normals, float4 k,
                         __global const float* inversePose, __global const float* pose, int w, int h,
                         __global float* matrixTerms, __global float* vectorTerms, float distanceThreshold,
                         float cosAngle, int planeStride)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= w || y >= h)
        return;
    const int i = y * w + x;
    float terms[27];
    bool matched = false;
    if (x >= 1 && x <= w - 2 && y >= 1 && y <= h - 2) {
        const QxVec3 m = load3(predictedVertices, i);
        const QxRigid toCamera = rigidFromMatrix(pose);
        const QxVec3 mc = qxTransform(toCamera, m);
        if (qxIsValid(m) && mc.z > 1e-6f) {
            float u, v;
            qxProject(mc, intrinsicsFrom(k), &u, &v);
            const int px = qxNearestPixel(u, w), py = qxNearestPixel(v, h);
            if (px >= 1 && px < w - 1 && py >= 1 && py < h - 1) {
                const int j = py * w + px;
                const QxVec3 q = load3(vertices, j);
                const QxVec3 n = load3(predictedNormals, i);
                if (qxIsValid(q) &&
                    qxIcpCompatible(q, load3(normals, j), mc, qxRotate(toCamera, n), distanceThreshold, cosAngle)) {
                    float jac[6];
                    const float r = qxIcpRow(qxTransform(rigidFromMatrix(inversePose), q), m, n, jac);
                    qxIcpTerms(jac, r, terms);
                    matched = true;
                }
            }
        }
    }
    for (int t = 0; t < 21; ++t)
        matrixTerms[t * planeStride + i] = matched ? terms[t] : 0.0f;
    for (int t = 0; t < 6; ++t)
        vectorTerms[t * planeStride + i] = matched ? terms[21 + t] : 0.0f;
}

// ---------------------------------------------------------------------------------------------
// Fusion

__kernel void initVolume(__global half* tsdf, __global float* weights,
#ifdef COLOR_VOLUME
                         __global uchar* colors,
#endif
                         int3 resolution
#ifdef COLOR_VOLUME
                         ,
                         __global uchar* colorWeights
#endif
)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= resolution.x || y >= resolution.y)
        return;
    const long slice = (long)resolution.x * resolution.y;
    for (long i = (long)y * resolution.x + x, z = 0; z < resolution.z; ++z, i += slice) {
        vstore_half(NAN, i, tsdf);
        weights[i] = 0.0f;
#ifdef COLOR_VOLUME
        vstore3((uchar3)(0, 0, 0), i, colors);
        colorWeights[i] = 0;
#endif
    }
}

/// Whether pixel (x, y) with depth c (raw) has no depth jump in its 7x7 window; neighbours without
/// depth are no jump.
bool depthUsable(__read_only image2d_t depth, int x, int y, int c, int w, int h)
{
    if (c <= 0)
        return false;
    for (int yy = max(0, y - QX_DISCONTINUITY_RADIUS); yy <= min(h - 1, y + QX_DISCONTINUITY_RADIUS); ++yy)
        for (int xx = max(0, x - QX_DISCONTINUITY_RADIUS); xx <= min(w - 1, x + QX_DISCONTINUITY_RADIUS); ++xx)
            if (qxDepthJump(c, rawDepth(depth, xx, yy), QX_DEPTH_JUMP))
                return false;
    return true;
}

/// The depth (raw) pixel (x, y) is fused with: its own when usable; for a pixel without depth
/// between two usable ones of one surface their mean (across, along, then the diagonals); else 0.
int fusionDepth(__read_only image2d_t depth, int x, int y, int w, int h)
{
    const int c = rawDepth(depth, x, y);
    if (c > 0)
        return depthUsable(depth, x, y, c, w, h) ? c : 0;
    if (x < 1 || y < 1 || x > w - 2 || y > h - 2)
        return 0;
    const int2 pairs[4] = {(int2)(1, 0), (int2)(0, 1), (int2)(1, 1), (int2)(-1, 1)};
    for (int k = 0; k < 4; ++k) {
        const int ax = x - pairs[k].x, ay = y - pairs[k].y, bx = x + pairs[k].x, by = y + pairs[k].y;
        const int a = rawDepth(depth, ax, ay), b = rawDepth(depth, bx, by);
        if (depthUsable(depth, ax, ay, a, w, h) && depthUsable(depth, bx, by, b, w, h))
            return qxFillGap(a, b, QX_DEPTH_JUMP);
    }
    return 0;
}

/// Distance along each pixel's ray to its measured point, in tenths of a millimetre; 0 where the
/// pixel is not fused or the distance does not fit 16 bits.
__kernel void scaleDepthMap(__read_only image2d_t depth, __write_only image2d_t scaled, float4 k)
{
    const int x = get_global_id(0), y = get_global_id(1);
    const int w = get_image_width(depth), h = get_image_height(depth);
    if (x >= w || y >= h)
        return;
    const int d = fusionDepth(depth, x, y, w, h);
    int tenths = 0;
    if (d > 0) {
        const float ray = qxRayLength((float)x, (float)y, (float)d / 10.0f, intrinsicsFrom(k)) * 10.0f + 0.5f;
        tenths = ray < 65535.5f ? (int)ray : 0;
    }
    writeRawDepth(scaled, x, y, tenths);
}

/// 1 where the pixel is fused (no depth jump near it, or a bridged gap), 0 elsewhere.
__kernel void computeDepthDiscontinuityMap(__read_only image2d_t depth, __global float* discontinuity)
{
    const int x = get_global_id(0), y = get_global_id(1);
    const int w = get_image_width(depth), h = get_image_height(depth);
    if (x >= w || y >= h)
        return;
    discontinuity[y * w + x] = fusionDepth(depth, x, y, w, h) > 0 ? 1.0f : 0.0f;
}

/// Colour pixel index of depth pixel (x, y), -1 for none.
int colorPixel(int x, int y, int w, int h, int cw, int ch, __global const float* mapping, char mapped)
{
    int cx, cy;
    switch (qxColorLookupMode(mapped != 0, cw == w && ch == h, false)) {
    case QX_COLOR_LOOKUP_MAPPING: {
        const int i = y * w + x;
        if (!qxColorPixelFromMapping(mapping[2 * i], mapping[2 * i + 1], cw, ch, &cx, &cy))
            return -1;
        break;
    }
    case QX_COLOR_LOOKUP_SAME:
        cx = x;
        cy = y;
        break;
    default:
        qxColorPixelScaled(x, y, w, h, cw, ch, &cx, &cy);
        break;
    }
    return cy * cw + cx;
}

/// Narrows [lo, hi] to the z with a + b * z >= 0.
void narrowRange(float a, float b, float* lo, float* hi)
{
    if (b > 0.0f)
        *lo = fmax(*lo, -a / b);
    else if (b < 0.0f)
        *hi = fmin(*hi, -a / b);
    else if (a < 0.0f)
        *hi = *lo - 1.0f;
}

/// Fuses the frame into every voxel of the column (x, y).
__kernel void integrate(__read_only image2d_t scaledDepth,
#ifdef COLOR_VOLUME
                        __read_only image2d_t colorImage,
#endif
                        __global half* tsdf, __global float* weights,
#ifdef COLOR_VOLUME
                        __global uchar* colors,
#endif
                        int3 resolution, float3 voxelSize, float4 k, __global const float* pose, float mu,
                        float maxWeight,
#ifdef COLOR_VOLUME
                        __global const float* normals, __global const float* mapping, char mapped,
#endif
                        __global const float* discontinuity
#ifdef COLOR_VOLUME
                        ,
                        __global uchar* colorWeights
#endif
)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= resolution.x || y >= resolution.y)
        return;
    const int w = get_image_width(scaledDepth), h = get_image_height(scaledDepth);
    const QxIntrinsics ki = intrinsicsFrom(k);
    const QxRigid toCamera = rigidFromMatrix(pose);
    const QxVec3 voxel = qxVec3(voxelSize.x, voxelSize.y, voxelSize.z);
    const QxVec3 res = qxVec3((float)resolution.x, (float)resolution.y, (float)resolution.z);
#ifdef COLOR_VOLUME
    const int cw = get_image_width(colorImage), ch = get_image_height(colorImage);
#endif
    // The part of the column in front of the camera whose projection can land in the image: the
    // camera point is linear in z. The voxel tests below stay exact; two voxels of margin keep
    // rounding from clipping one they would accept.
    const QxVec3 a = qxTransform(toCamera, qxVoxelToWorld(qxVec3((float)x, (float)y, 0.0f), voxel, res));
    const QxVec3 b = qxScale(qxVec3(toCamera.r0.z, toCamera.r1.z, toCamera.r2.z), voxel.z);
    const float cu = ki.cx + 0.5f, cv = ki.cy + 0.5f;
    float lo = 0.0f, hi = (float)(resolution.z - 1);
    narrowRange(a.z, b.z, &lo, &hi);
    narrowRange(ki.fx * a.x + cu * a.z, ki.fx * b.x + cu * b.z, &lo, &hi);
    narrowRange(-(ki.fx * a.x + (cu - (float)w) * a.z), -(ki.fx * b.x + (cu - (float)w) * b.z), &lo, &hi);
    narrowRange(ki.fy * a.y + cv * a.z, ki.fy * b.y + cv * b.z, &lo, &hi);
    narrowRange(-(ki.fy * a.y + (cv - (float)h) * a.z), -(ki.fy * b.y + (cv - (float)h) * b.z), &lo, &hi);
    if (!(lo <= hi))
        return;
    const int z0 = max(0, (int)floor(lo) - 2), z1 = min(resolution.z - 1, (int)ceil(hi) + 2);

    const long slice = (long)resolution.x * resolution.y;
    long idx = (long)y * resolution.x + x + z0 * slice;
    for (int z = z0; z <= z1; ++z, idx += slice) {
        const QxVec3 pc = qxTransform(toCamera, qxVoxelToWorld(qxVec3((float)x, (float)y, (float)z), voxel, res));
        if (!(pc.z > 0.0f))
            continue;
        float u, v;
        qxProject(pc, ki, &u, &v);
        const int pu = qxNearestPixel(u, w), pv = qxNearestPixel(v, h);
        if (pu < 0 || pv < 0)
            continue;
        const int pix = pv * w + pu;
        // Pixels the discontinuity map marks have no scaled depth: one read decides both.
        const float d = (float)rawDepth(scaledDepth, pu, pv) / 10.0f;
        if (d == 0.0f || d - pc.z < -mu)
            continue;
        float s, sw;
        if (!qxTsdfSample(d, qxLength(pc), mu, &s, &sw))
            continue;
        float f = vload_half(idx, tsdf);
        float wt = weights[idx];
        qxTsdfUpdate(&f, &wt, s, sw, maxWeight);
        vstore_half_rte(f, idx, tsdf);
        weights[idx] = wt;
#ifdef COLOR_VOLUME
        if (!qxColorSampleUsable(s))
            continue;
        const int ci = colorPixel(pu, pv, w, h, cw, ch, mapping, mapped);
        if (ci < 0)
            continue;
        const float4 src = read_imagef(colorImage, kNearest, (int2)(ci % cw, ci / cw)) * 255.0f + 0.5f;
        const int pixel[3] = {(int)src.x, (int)src.y, (int)src.z};
        const float nz = normals[3 * pix + 2];
        const int c0 = colorWeights[idx];
        if (c0 == 0) {
            if (!qxIsNan(nz)) {
                vstore3((uchar3)((uchar)pixel[0], (uchar)pixel[1], (uchar)pixel[2]), idx, colors);
                colorWeights[idx] = 1;
            }
        } else {
            const float wc = qxColorSampleWeight(sw, nz);
            if (!qxIsNan(wc)) {
                const float c0f = (float)c0;
                const float factor = qxBlendFactor(wc, c0f);
                const uchar3 old = vload3(idx, colors);
                vstore3((uchar3)((uchar)qxBlendChannel(pixel[0], old.x, wc, c0f, factor),
                                 (uchar)qxBlendChannel(pixel[1], old.y, wc, c0f, factor),
                                 (uchar)qxBlendChannel(pixel[2], old.z, wc, c0f, factor)),
                        idx, colors);
                colorWeights[idx] = (uchar)qxNextColorWeight(wc, c0f, QX_MAX_COLOR_WEIGHT);
            }
        }
#endif
    }
}
