// The reconstruction engine's frame step on the device: depth filtering and surface maps, surface
// prediction by ray casting, the per-pixel terms of the camera tracking and the fusion into the
// volumes. Each kernel is a thin loop over the element functions the host engine calls too (the
// shared header); only storage differs: distances are half floats, three-float maps are 12-byte
// records, depth images are normalised 16-bit images (value * 65535 = tenths of a millimetre).
//
// Built twice: plain, and with -D COLOR_VOLUME for the colour volume's predictSurface,
// initVolume and integrate. Every kernel ignores work items outside its image or volume, since
// global sizes are padded to whole work-groups.

#include "common/reconstructionformulas.h"

void writeRawDepth(__write_only image2d_t image, int x, int y, int value)
{
    write_imagef(image, (int2)(x, y), (float4)((float)value / 65535.0f, 0.0f, 0.0f, 1.0f));
}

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

QxVec3 vec3From(float3 v) { return qxVec3(v.x, v.y, v.z); }

// ---------------------------------------------------------------------------------------------
// Depth stage

/// Bilateral filter of the raw depth. The window is size pixels wide (odd; an even size widens to
/// the next odd one).
__kernel void bilateralFilter(__read_only image2d_t input, __write_only image2d_t output, float sigmaSpace,
                              float sigmaRange, int size)
{
    const int x = get_global_id(0), y = get_global_id(1);
    const int w = get_image_width(input), h = get_image_height(input);
    if (x >= w || y >= h)
        return;
    const QxBilateral filter = qxBilateral(max(size, 1) / 2, sigmaSpace, sigmaRange * 65535.0f);
    writeRawDepth(output, x, y, qxBilateralPixel(input, w, h, x, y, filter));
}

/// Half-resolution depth: the gate is three range sigmas.
__kernel void downsample(__read_only image2d_t input, __write_only image2d_t output, float sigmaRange)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= get_image_width(output) || y >= get_image_height(output))
        return;
    const int gate = (int)(3.0f * sigmaRange * 65535.0f + 0.5f);
    writeRawDepth(output, x, y, qxPyramidPixel(input, get_image_width(input), get_image_height(input), x, y, gate));
}

/// Camera-space point of every pixel; kinv = (1/fx, 1/fy, -cx/fx, -cy/fy).
__kernel void computeVertexMap(__read_only image2d_t depth, float4 kinv, __global float* vertices)
{
    const int x = get_global_id(0), y = get_global_id(1);
    const int w = get_image_width(depth);
    if (x >= w || y >= get_image_height(depth))
        return;
    QxInverseIntrinsics k;
    k.ifx = kinv.x;
    k.ify = kinv.y;
    k.icx = kinv.z;
    k.icy = kinv.w;
    qxStore3(vertices, y * w + x, qxVertexPixel(depth, x, y, k));
}

__kernel void computeTangentMap(int w, int h, __global const float* vertices, __global float* tangentsA,
                                __global float* tangentsB)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= w || y >= h)
        return;
    QxVec3 u, t;
    qxTangentPixel(qxMap3(vertices, w), w, h, x, y, QX_TANGENT_JUMP, &u, &t);
    qxStore3(tangentsA, y * w + x, u);
    qxStore3(tangentsB, y * w + x, t);
}

__kernel void computeNormalMap(int w, int h, __global const float* vertices, __global const float* tangentsA,
                               __global const float* tangentsB, __global float* normals)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= w || y >= h)
        return;
    qxStore3(normals, y * w + x,
             qxNormalPixel(qxMap3(vertices, w), qxMap3(tangentsA, w), qxMap3(tangentsB, w), w, h, x, y,
                           QX_NORMAL_NEIGHBOURHOOD, QX_MIN_NORMAL_SAMPLES));
}

__kernel void computeCurvatureMap(int w, int h, __global const float* vertices, __global const float* tangentsA,
                                  __global const float* tangentsB, __global const float* normals,
                                  __global float* curvature)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= w || y >= h)
        return;
    curvature[y * w + x] =
        qxCurvaturePixel(qxMap3(vertices, w), qxMap3(normals, w), w, h, x, y, QX_NORMAL_NEIGHBOURHOOD);
}

// ---------------------------------------------------------------------------------------------
// Surface prediction

/// The ray of every pixel from the camera centre c (volume mm) through the volume in steps of
/// `step` voxels to the first crossing into the surface, refined; point, normal, match flag and
/// the shaded scene pixel. The weights, the normalised centre and the normal map are not needed.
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
    qxStore3(predictedVertices, i, qxInvalidVec3());
    qxStore3(predictedNormals, i, qxInvalidVec3());

    QxVolume vol;
    vol.data = tsdf;
    vol.nx = resolution.x;
    vol.ny = resolution.y;
    vol.nz = resolution.z;
    __global const float* m = inverseProjection;
    QxMat3 projection;
    projection.c0 = qxVec3(m[0], m[1], m[2]);
    projection.c1 = qxVec3(m[3], m[4], m[5]);
    projection.c2 = qxVec3(m[6], m[7], m[8]);
    QxRaycast rc = qxRaycast(projection, vec3From(c), vec3From(voxelSize),
                             qxVec3((float)resolution.x, (float)resolution.y, (float)resolution.z), step);
    rc.gradientOffset = 4.0f * step / fine;

    QxVec3 q, vertex, normal;
    if (!qxCastRay(vol, rc, x, y, &q, &vertex, &normal))
        return;
    qxStore3(predictedVertices, i, vertex);
    qxStore3(predictedNormals, i, normal);
    matches[i] = 1.0f;
    __global const uchar* shown = 0;
#ifdef COLOR_VOLUME
    if (showColor)
        shown = colors;
#endif
    int rgb[3];
    qxScenePixel(rc, q, vertex, normal, shown, vol.nx, vol.ny, vol.nz, rgb);
    vstore3((uchar3)((uchar)rgb[0], (uchar)rgb[1], (uchar)rgb[2]), i, scene);
}

__kernel void downsampleVertexMap(__global const float* input, __global float* output, int sw, int sh, int w, int h)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= w || y >= h)
        return;
    qxStore3(output, y * w + x, qxDownsampleVertex(qxMap3(input, sw), sw, sh, x, y));
}

__kernel void downsampleNormalMap(__global const float* input, __global float* output, int sw, int sh, int w, int h)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= w || y >= h)
        return;
    qxStore3(output, y * w + x, qxDownsampleNormal(qxMap3(input, sw), sw, sh, x, y));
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
    QxIcpFrame f;
    f.k = intrinsicsFrom(k);
    f.toCamera = rigidFromMatrix(pose);
    f.toVolume = rigidFromMatrix(inversePose);
    f.distance = distanceThreshold;
    f.cosAngle = cosAngle;
    f.w = w;
    f.h = h;
    float terms[27];
    const bool matched = qxIcpPixel(qxMap3(predictedVertices, w), qxMap3(predictedNormals, w), qxMap3(vertices, w),
                                    qxMap3(normals, w), f, x, y, terms);
    const int i = y * w + x;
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

/// Distance along each pixel's ray to the point it is fused with, in tenths of a millimetre; 0
/// where the pixel is not fused or the distance does not fit 16 bits.
__kernel void scaleDepthMap(__read_only image2d_t depth, __write_only image2d_t scaled, float4 k)
{
    const int x = get_global_id(0), y = get_global_id(1);
    const int w = get_image_width(depth), h = get_image_height(depth);
    if (x >= w || y >= h)
        return;
    const int d = qxFusionDepth(depth, depth, w, h, x, y);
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
    discontinuity[y * w + x] = qxFusionDepth(depth, depth, w, h, x, y) > 0 ? 1.0f : 0.0f;
}

/// Fuses the frame into the visible part of the voxel column (x, y). The colour variant looks a
/// voxel's colour pixel up as the host engine does (the frame's mapping image, the same pixel, the
/// colour camera or the centre-scaled pixel); `mapped` tells whether the colour camera's
/// projection is usable, lookup carries it and whether this frame came with a mapping image.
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
                        __global uchar* colorWeights, __read_only image2d_t rawDepth, QxColorLookup lookup
#endif
)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= resolution.x || y >= resolution.y)
        return;
    const int w = get_image_width(scaledDepth), h = get_image_height(scaledDepth);
    const QxIntrinsics ki = intrinsicsFrom(k);
    const QxVec3 res = qxVec3((float)resolution.x, (float)resolution.y, (float)resolution.z);
    const QxVoxelLine line = qxVoxelLineAlong(rigidFromMatrix(pose), vec3From(voxelSize), res, 2, x, y, 0);
    // The scaled depth holds nothing farther than 6553.5 mm.
    int z0, z1;
    if (!qxClipVoxelLine(line.a, line.b, resolution.z, ki, w, h, 6553.5f + mu, &z0, &z1))
        return;
#ifdef COLOR_VOLUME
    const int cw = get_image_width(colorImage), ch = get_image_height(colorImage);
    lookup.hasProjection = mapped;
    // Only the projection through the colour camera needs the pixel's own depth.
    const bool projects = qxColorLookupMode(lookup.hasMapping != 0, cw == w && ch == h, mapped != 0) ==
                          QX_COLOR_LOOKUP_PROJECTION;
#endif

    const long slice = (long)resolution.x * resolution.y;
    long idx = (long)y * resolution.x + x + z0 * slice;
    for (int z = z0; z <= z1; ++z, idx += slice) {
        const QxVec3 pc = qxVoxelLinePoint(line, z);
        int px, py;
        if (!qxVoxelPixelAt(pc, ki, w, h, &px, &py))
            continue;
        // Pixels the discontinuity map marks have no scaled depth: one read decides both.
        const float d = (float)qxDepthAt(scaledDepth, px, py) / 10.0f;
        float f = qxLoadTsdf(tsdf, idx), wt = weights[idx], s, sw;
        if (!qxFuseDistance(d, pc, mu, maxWeight, &f, &wt, &s, &sw))
            continue;
        qxStoreTsdf(tsdf, idx, f);
        weights[idx] = wt;
#ifdef COLOR_VOLUME
        if (!qxColorSampleUsable(s))
            continue;
        const int pix = py * w + px;
        const int ci = qxColorPixelOf(lookup, mapping, px, py, projects ? qxDepthAt(rawDepth, px, py) : 0, w, h, cw, ch);
        if (ci < 0)
            continue;
        int pixel[3];
        qxColorAt(colorImage, ci, cw, pixel);
        const uchar3 old = vload3(idx, colors);
        int rgb[3] = {old.x, old.y, old.z};
        int c0 = colorWeights[idx];
        if (qxFuseColor(s, sw, normals[3 * pix + 2], pixel, rgb, &c0, QX_MAX_COLOR_WEIGHT)) {
            vstore3((uchar3)((uchar)rgb[0], (uchar)rgb[1], (uchar)rgb[2]), idx, colors);
            colorWeights[idx] = (uchar)c0;
        }
#endif
    }
}
