#pragma once
// SIMD forms of the host engine's hottest element loops, eight pixels or voxels at a time on x86
// processors with AVX2. Each lane performs the single-precision operations of the element
// function in the same order (no fused multiply-add), so the results are bit-identical to the
// plain loops, which run wherever these are unavailable.

#include "common/reconstructionformulas.h"

namespace Quendrix {
namespace CpuSimd {

/// Whether this processor runs the SIMD forms.
bool available();

/// qxBilateralPixel (with its weight table) for pixels x0 .. x1 - 1 of row y, whose whole windows
/// lie inside the image; x1 - x0 a multiple of 8.
void bilateralRow(const unsigned short* in, int w, int y, int x0, int x1, const QxBilateral& filter,
                  unsigned short* out);

/// qxVertexPixel and qxTangentPixel for pixels x0 .. x1 - 1 of row y of a depth level (inner
/// pixels: 1 <= x, x1 <= w - 1, 1 <= y <= h - 2; x1 - x0 a multiple of 8): the vertex, u and t
/// maps (three floats per pixel) receive them.
void vertexTangentRow(const unsigned short* depth, int w, int y, int x0, int x1, const QxInverseIntrinsics& k,
                      float maxJump, float* vertices, float* tangentsU, float* tangentsV);

/// qxNormalPixel for pixels x0 .. x1 - 1 of row y, whose 4x4 windows lie inside the image
/// (2 <= x0, x1 <= w - 1, 2 <= y <= h - 2; x1 - x0 a multiple of 8).
void normalRow(const float* vertices, const float* tangentsU, const float* tangentsV, int w, int y, int x0,
               int x1, float neighbourhood, int minSamples, float* normals);

/// qxRaySetup for pixels x .. x + 7 of row y: one bit per pixel whose ray meets the volume, and
/// its ray.
unsigned raySetup8(const QxRaycast& rc, int x, int y, QxRay* rays);

/// qxRefineSurface for count (at most 8) rays whose crossing lies before sample k[i]: one bit per
/// ray whose normal is defined, and its q, vertex and normal.
unsigned refine8(const QxVolume& volume, const QxRaycast& rc, const QxRay* rays, const int* k, int count,
                 QxVec3* q, QxVec3* vertex, QxVec3* normal);

/// The distance update (qxVoxelPixel, qxFuseDistance) of voxels x .. x + 7 of a voxel line, whose
/// distances and weights start at tsdf[0] and weight[0] for voxel 0. Returns one bit per updated
/// voxel; for each, its pixel, sample and sample weight (for the colour rule), and in inside the
/// bits of the updated voxels whose distance is now <= 0.
unsigned fuseEight(const QxVoxelLine& line, int x, const QxIntrinsics& k, int w, int h, const float* rayDepth,
                   float mu, float maxWeight, float* tsdf, float* weight, int* pixels, float* s, float* sw,
                   unsigned* inside);

} // namespace CpuSimd
} // namespace Quendrix
