#include "reconstruction/surfacereconstructioncpu.h"

#include "core/image.h"
#include "core/logging.h"
#include "core/reconstructionparameters.h"
#include "core/timer.h"
#include "core/typedimage.h"
#include "reconstruction/enginecommon.h"
#include "reconstruction/surfacereconstructioncpusimd.h"
#include "reconstruction/surfacereconstructionsolve.h"

#include "common/reconstructionformulas.h"

#include <Eigen/LU>

#if defined(__x86_64__) || defined(_M_X64) || (defined(__i386__) && defined(__SSE2__))
#define QX_ENGINE_SSE2 1
#include <emmintrin.h>
#endif
#ifdef __linux__
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace Quendrix {

namespace {

// Constants of this engine's stages (the OpenCL engine passes its own).
constexpr int kFilterRadius = 2;        // 5x5 bilateral window
constexpr float kSigmaSpace = 4.5f;     // pixels
constexpr float kSigmaRange = 300.0f;   // raw depth units (30 mm)
constexpr int kPyramidDifference = 900; // raw units a neighbour may differ from the centre
constexpr int kBlockShift = 3;          // empty-space blocks of 8^3 voxels
constexpr int kBlockSize = 1 << kBlockShift;
constexpr unsigned char kBlockObserved = 1;
constexpr unsigned char kBlockMayBeInside = 2; // may hold a distance <= 0
constexpr int kTermCount = 27;
constexpr int kTileSize = 8;      // pixels per side of the depth tiles that cull voxel blocks
constexpr int kRayTile = 16;      // pixels per side of the tiles of rays handed to one thread
constexpr int kStartTile = 8;     // pixels per side of the tiles that share a ray start distance
constexpr int kRefreshFrames = 8; // frames in which every block's flags are made anew

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

inline void storeNan3(float* p)
{
    p[0] = p[1] = p[2] = kNan;
}

template <typename T>
std::unique_ptr<TypedImage<T>> makeImage(int type, int w, int h, int slices, int channels)
{
    return std::unique_ptr<TypedImage<T>>(new TypedImage<T>(type, w, h, slices, channels));
}

/// A volume in large pages where the system offers them: rays and voxel rows reach all over the
/// volumes, and with small pages most of their memory accesses would also miss the address
/// translation cache. Called before the memory is first written.
template <typename T>
std::unique_ptr<TypedImage<T>> makeVolume(int type, int nx, int ny, int nz, int channels)
{
    std::unique_ptr<TypedImage<T>> volume = makeImage<T>(type, nx, ny, nz, channels);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const std::uintptr_t huge = 2u << 20;
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(volume->pixels());
    const std::uintptr_t end = begin + static_cast<std::uintptr_t>(volume->byteSize());
    const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1), last = end & ~(huge - 1);
    if (first < last)
        madvise(reinterpret_cast<void*>(first), last - first,
                MADV_HUGEPAGE); // a hint: failure changes nothing
#endif
    return volume;
}

/// The vertices of a depth level, back-projected where the tangents ask for them: the maps of all
/// levels and their tangents are made in one pass.
struct DepthVertices
{
    QxHostDepth depth;
    QxInverseIntrinsics k;
};
QX_INLINE QxVec3 qxVertexAt(DepthVertices s, int x, int y)
{
    return qxVertexPixel(s.depth, x, y, s.k);
}

/// The 7x7 depth-jump test of every pixel, made beforehand.
struct UsableMap
{
    const unsigned char* p;
};
inline bool qxUsableAt(UsableMap m, int w, int, int x, int y)
{
    return m.p[static_cast<QxIndex>(y) * w + x] != 0;
}

/// The distance volume with SIMD trilinear sampling: the same single-precision operations in the
/// same order as qxTrilinearSample, so the same values.
struct SimdVolume
{
    QxVolume v;
};

QX_INLINE float qxNearestSample(SimdVolume s, QxVec3 p)
{
    return qxNearestSample(s.v, p);
}

QX_INLINE float qxTrilinearSample(SimdVolume s, QxVec3 p)
{
#ifdef QX_ENGINE_SSE2
    const QxVolume& v = s.v;
    float fx, fy, fz;
    __m128 a, b; // the corners (0, y, z) and (1, y, z) for (y, z) = (0, 0), (1, 0), (0, 1), (1, 1)
    if (p.x >= 0.0f && p.y >= 0.0f && p.z >= 0.0f && p.x < static_cast<float>(v.nx - 1) &&
        p.y < static_cast<float>(v.ny - 1) && p.z < static_cast<float>(v.nz - 1)) {
        // Inside: what qxTrilinearAxis gives without its clamps; the two corners along x are
        // neighbours in memory and come as one pair.
        const int x0 = static_cast<int>(p.x), y0 = static_cast<int>(p.y), z0 = static_cast<int>(p.z);
        fx = p.x - static_cast<float>(x0);
        fy = p.y - static_cast<float>(y0);
        fz = p.z - static_cast<float>(z0);
        const float* c = v.data + qxVoxelIndex(v.nx, v.ny, x0, y0, z0);
        const QxIndex dy = v.nx, dz = static_cast<QxIndex>(v.nx) * v.ny;
        const __m128 q0 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(c)),
                                       reinterpret_cast<const __m64*>(c + dy)); // c000 c100 c010 c110
        const __m128 q1 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(c + dz)),
                                       reinterpret_cast<const __m64*>(c + dz + dy)); // c001 c101 c011 c111
        a = _mm_shuffle_ps(q0, q1, _MM_SHUFFLE(2, 0, 2, 0));
        b = _mm_shuffle_ps(q0, q1, _MM_SHUFFLE(3, 1, 3, 1));
    } else {
        int x0, x1, y0, y1, z0, z1;
        fx = qxTrilinearAxis(p.x, v.nx, &x0, &x1);
        fy = qxTrilinearAxis(p.y, v.ny, &y0, &y1);
        fz = qxTrilinearAxis(p.z, v.nz, &z0, &z1);
        const float* c = v.data + qxVoxelIndex(v.nx, v.ny, x0, y0, z0);
        const QxIndex dx = x1 - x0, dy = static_cast<QxIndex>(y1 - y0) * v.nx,
                      dz = static_cast<QxIndex>(z1 - z0) * v.nx * v.ny;
        a = _mm_setr_ps(c[0], c[dy], c[dz], c[dz + dy]);
        b = _mm_setr_ps(c[dx], c[dy + dx], c[dz + dx], c[dz + dy + dx]);
    }
    // The four x-lerps and the two y-lerps side by side in SSE lanes.
    const __m128 x = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), _mm_set1_ps(fx)));    // c00 c10 c01 c11
    const __m128 lo = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 0, 2, 0));                  // c00 c01
    const __m128 hi = _mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 1, 3, 1));                  // c10 c11
    const __m128 y = _mm_add_ps(lo, _mm_mul_ps(_mm_sub_ps(hi, lo), _mm_set1_ps(fy))); // c0 c1
    const float c0 = _mm_cvtss_f32(y);
    const float c1 = _mm_cvtss_f32(_mm_shuffle_ps(y, y, _MM_SHUFFLE(1, 1, 1, 1)));
    return c0 + (c1 - c0) * fz;
#else
    return qxTrilinearSample(s.v, p);
#endif
}

/// Smallest of a non-negative float kept as its bits, which order like the floats.
void atomicMinimum(std::atomic<std::uint32_t>& slot, float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    std::uint32_t current = slot.load(std::memory_order_relaxed);
    while (bits < current && !slot.compare_exchange_weak(current, bits, std::memory_order_relaxed)) {
    }
}

/// Largest of a non-negative float kept as its bits; NaN is never taken.
void atomicMaximum(std::atomic<std::uint32_t>& slot, float value)
{
    if (!(value > 0.0f))
        return;
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    std::uint32_t current = slot.load(std::memory_order_relaxed);
    while (bits > current && !slot.compare_exchange_weak(current, bits, std::memory_order_relaxed)) {
    }
}

float floatOfBits(std::uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

std::uint32_t bitsOfFloat(float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    return bits;
}

} // namespace

/// The rays of a frame's prediction, cast a tile at a time: the plain loop calls qxCastRay per
/// pixel; the accelerated one starts each ray where its tile's start distance allows, jumps over
/// the rest of every block that cannot hold the surface, and sets up and refines eight rays at a
/// time where SIMD is at hand.
struct RayCaster
{
    QxRaycast rc;
    QxVolume volume;
    const unsigned char* colors;             // voxel colours to shade with, or null
    const std::atomic<unsigned char>* flags; // per block of voxels
    int blocksX, blocksY;
    const std::atomic<std::uint32_t>* starts; // per tile of kStartTile pixels
    int startTilesX;
    bool accelerated, simd;
    int w, h;
    float* vertices;
    float* normals;
    unsigned char* scene;
    unsigned char* hits;

    /// Casts the rays of the tile at (x0, y0); returns the pixels that found the surface.
    int castTile(int x0, int y0) const
    {
        const int x1 = std::min(w, x0 + kRayTile), y1 = std::min(h, y0 + kRayTile);
        Pending pending[kRayTile * kRayTile];
        int count = 0;
        for (int y = y0; y < y1; ++y) {
            const int grey = qxBackgroundGrey(y, h);
            for (int x = x0; x < x1; ++x) {
                const int i = y * w + x;
                unsigned char* pixel = scene + 3 * i;
                pixel[0] = pixel[1] = pixel[2] = static_cast<unsigned char>(grey);
                hits[i] = 0;
                storeNan3(vertices + 3 * i);
                storeNan3(normals + 3 * i);
                if (!accelerated)
                    pending[count++].pixel = i;
            }
            if (accelerated)
                count = setUpRow(y, x0, x1, pending, count);
        }
        if (accelerated) {
            // Memory is what the rays wait for: they were set up first and the voxels where they
            // start fetched meanwhile; now they march, then the hits are refined.
            int found = 0;
            for (int r = 0; r < count; ++r) {
                Pending& p = pending[r];
                if (marchFrom(p.ray, p.k, p.k) != QX_RAY_HIT)
                    continue;
                prefetchColor(qxRaySample(p.ray, p.k));
                pending[found++] = p;
            }
            count = found;
        }
        int hitCount = 0;
        for (int r = 0; r < count;) {
            if (simd) {
                // Eight refinements side by side: each is one long chain of dependent samples.
                QxRay rays[8];
                int ks[8];
                QxVec3 q[8], vertex[8], normal[8];
                const int n = std::min(8, count - r);
                for (int lane = 0; lane < n; ++lane) {
                    rays[lane] = pending[r + lane].ray;
                    ks[lane] = pending[r + lane].k;
                }
                const unsigned refined = CpuSimd::refine8(volume, rc, rays, ks, n, q, vertex, normal);
                for (int lane = 0; lane < n; ++lane)
                    if (refined & (1u << lane))
                        hitCount += store(pending[r + lane].pixel, q[lane], vertex[lane], normal[lane]);
                r += n;
                continue;
            }
            const Pending& p = pending[r++];
            QxVec3 q, vertex, normal;
            if (accelerated ? qxRefineSurface(SimdVolume{volume}, rc, p.ray, p.k, &q, &vertex, &normal)
                            : qxCastRay(volume, rc, p.pixel % w, p.pixel / w, &q, &vertex, &normal))
                hitCount += store(p.pixel, q, vertex, normal);
        }
        return hitCount;
    }

  private:
    struct Pending
    {
        QxRay ray;
        int pixel, k; // k: the start sample, then the sample after the crossing
    };

    /// Sets up the rays of pixels x0 .. x1 - 1 of row y that may reach the surface; returns the
    /// pending rays.
    int setUpRow(int y, int x0, int x1, Pending* pending, int count) const
    {
        for (int x = x0; x < x1;) {
            const float startDistance = floatOfBits(
                starts[(y / kStartTile) * startTilesX + x / kStartTile].load(std::memory_order_relaxed));
            if (!(startDistance < kInf)) {
                x = (x / kStartTile + 1) * kStartTile; // no block of these pixels may hold the surface
                continue;
            }
            QxRay rays[8];
            unsigned set = 0;
            int n = 1;
            if (simd && x + 8 <= x1) { // eight rays in one tile of start distances
                set = CpuSimd::raySetup8(rc, x, y, rays);
                n = 8;
            } else {
                set = qxRaySetup(rc, x, y, &rays[0]) ? 1u : 0u;
            }
            for (int lane = 0; lane < n; ++lane) {
                if (!(set & (1u << lane)))
                    continue;
                Pending& p = pending[count];
                p.ray = rays[lane];
                p.k = startSample(p.ray, startDistance);
                if (p.k < 0)
                    continue;
                p.pixel = y * w + x + lane;
                prefetchVoxel(qxRaySample(p.ray, p.k));
                ++count;
            }
            x += n;
        }
        return count;
    }

    /// The sample before the first one that may lie in a block that may hold the surface: samples
    /// nearer to the camera than the start distance (less a margin for rounding) cannot. -1 when no
    /// sample of the ray may reach it.
    int startSample(const QxRay& ray, float startDistance) const
    {
        const QxVec3 first = qxVoxelToWorld(ray.start, rc.voxel, rc.res);
        const QxVec3 along =
            qxVec3(ray.delta.x * rc.voxel.x, ray.delta.y * rc.voxel.y, ray.delta.z * rc.voxel.z);
        const float t0 = qxLength(qxSub(first, rc.centre)), stepMm = qxLength(along);
        const float largest = std::max(rc.voxel.x, std::max(rc.voxel.y, rc.voxel.z));
        const float margin = 0.01f * largest + 1e-4f * startDistance;
        const float skippable = (startDistance - margin - t0) / stepMm;
        const int k0 = skippable >= 1.0f ? static_cast<int>(std::min(skippable, 1e9f)) : 0;
        return k0 >= ray.steps - 1 ? -1 : k0;
    }

    int blockOf(QxVec3 p, int* voxel) const
    {
        voxel[0] = qxNearestVoxel(p.x, volume.nx);
        voxel[1] = qxNearestVoxel(p.y, volume.ny);
        voxel[2] = qxNearestVoxel(p.z, volume.nz);
        return ((voxel[2] >> kBlockShift) * blocksY + (voxel[1] >> kBlockShift)) * blocksX +
               (voxel[0] >> kBlockShift);
    }

    /// Marches from sample k0 on. After a sample in a block that cannot hold a distance <= 0 it
    /// jumps to the last sample still in that block: each sample there is NaN or positive, so none
    /// can end the ray, and the sample jumped to is what the next comparison needs. Returns the
    /// march's result, with k the sample after a crossing.
    int marchFrom(const QxRay& ray, int k0, int& k) const
    {
        const SimdVolume fast{volume};
        float prev = qxNearestSample(fast, qxRaySample(ray, k0));
        k = k0 + 1;
        while (k < ray.steps) {
            const int status = qxMarchRay(fast, ray, &k, k + 1, &prev);
            if (status != QX_RAY_GOES_ON)
                return status;
            const QxVec3 at = qxRaySample(ray, k - 1);
            int vox[3];
            const int block = blockOf(at, vox);
            if (flags[block].load(std::memory_order_relaxed) & kBlockMayBeInside)
                continue;
            const float pos[3] = {at.x, at.y, at.z};
            const float dir[3] = {ray.delta.x, ray.delta.y, ray.delta.z};
            float left = kInf; // samples to the block's faces, kept a little inside
            for (int a = 0; a < 3; ++a) {
                const float lo = static_cast<float>((vox[a] >> kBlockShift) * kBlockSize) - 0.5f;
                if (dir[a] > 0.0f)
                    left = std::min(left, (lo + static_cast<float>(kBlockSize) - 1e-3f - pos[a]) / dir[a]);
                else if (dir[a] < 0.0f)
                    left = std::min(left, (pos[a] - lo - 1e-3f) / -dir[a]);
            }
            int jump = left >= 1.0f ? static_cast<int>(std::min(left, 1e9f)) : 0;
            jump = std::min(jump, ray.steps - k);
            for (int landing[3]; jump > 0; --jump) // check where it lands (rounding)
                if (blockOf(qxRaySample(ray, k - 1 + jump), landing) == block)
                    break;
            if (jump > 0) {
                k += jump;
                prev = qxNearestSample(fast, qxRaySample(ray, k - 1));
            }
        }
        return QX_RAY_GOES_ON;
    }

    void prefetchVoxel(QxVec3 p) const
    {
#if defined(__GNUC__) || defined(__clang__)
        __builtin_prefetch(volume.data + qxNearestVoxelIndex(volume.nx, volume.ny, volume.nz, p));
#else
        (void)p;
#endif
    }

    void prefetchColor(QxVec3 p) const
    {
#if defined(__GNUC__) || defined(__clang__)
        if (colors)
            __builtin_prefetch(colors + 3 * qxNearestVoxelIndex(volume.nx, volume.ny, volume.nz, p));
#else
        (void)p;
#endif
    }

    /// The predicted point and normal of pixel i and its scene pixel; 1.
    int store(int i, QxVec3 q, QxVec3 vertex, QxVec3 normal) const
    {
        qxStore3(vertices, i, vertex);
        qxStore3(normals, i, normal);
        int rgb[3];
        qxScenePixel(rc, q, vertex, normal, colors, volume.nx, volume.ny, volume.nz, rgb);
        unsigned char* pixel = scene + 3 * i;
        for (int ch = 0; ch < 3; ++ch)
            pixel[ch] = static_cast<unsigned char>(rgb[ch]);
        hits[i] = 1;
        return 1;
    }
};

/// The voxels of a frame's fusion, a row along x at a time: every voxel of the row with the plain
/// loop; with the accelerated one only its visible part and visible blocks, eight voxels at a time
/// where SIMD is at hand.
struct VoxelFuser
{
    QxIntrinsics k;
    int w, h;
    float mu, maxWeight;
    QxRigid toCamera;
    QxVec3 voxel, res;
    int nx, ny;
    float farLimit;                    // mm: nothing beyond the farthest measurement changes
    const unsigned char* blockVisible; // per block of voxels: may change this frame
    std::atomic<unsigned char>* flags; // per block of voxels: what it may hold
    int blocksX, blocksY;
    const float* rayDepth; // per pixel, mm, 0 = not fused
    float* tsdf;
    float* weights;
    unsigned char* colors; // null without a colour image
    unsigned char* colorWeights;
    const unsigned char* image; // the frame's colour image, RGB
    int imageWidth;
    const int* colorIndex;    // colour pixel of each depth pixel, -1 = none
    const float* colorFactor; // z of each depth pixel's normal
    bool accelerated, simd;

    /// Fuses the row of voxels along x at (y, z); with the accelerations only the part whose
    /// projection can land in the image in front of the camera and not beyond the farthest
    /// measurement. rowFlags: scratch of one byte per block of the row.
    void fuseLine(int y, int z, unsigned char* rowFlags) const
    {
        const QxVoxelLine line = qxVoxelLineAlong(toCamera, voxel, res, 0, 0, y, z);
        int x0 = 0, x1 = nx - 1;
        if (accelerated && !qxClipVoxelLine(line.a, line.b, nx, k, w, h, farLimit, &x0, &x1))
            return;
        const QxIndex blockRow =
            (static_cast<QxIndex>(z >> kBlockShift) * blocksY + (y >> kBlockShift)) * blocksX;
        std::fill(rowFlags + (x0 >> kBlockShift), rowFlags + (x1 >> kBlockShift) + 1,
                  static_cast<unsigned char>(0));
        fuseRow(line, qxVoxelIndex(nx, ny, 0, y, z), x0, x1, blockVisible + blockRow, rowFlags);
        for (int b = x0 >> kBlockShift; b <= (x1 >> kBlockShift); ++b) {
            std::atomic<unsigned char>& flag = flags[blockRow + b];
            const unsigned char add = rowFlags[b];
            if ((flag.load(std::memory_order_relaxed) | add) != flag.load(std::memory_order_relaxed))
                flag.fetch_or(add, std::memory_order_relaxed); // a locked write only on change
        }
    }

    /// Fuses voxels x0 .. x1 of the row whose voxel 0 is at index rowBase and lies on line;
    /// visible holds the row's blocks' visibility, observed receives what the row's blocks hold.
    void fuseRow(const QxVoxelLine& line, QxIndex rowBase, int x0, int x1, const unsigned char* visible,
                 unsigned char* observed) const
    {
        for (int x = x0; x <= x1;) {
            const int block = x >> kBlockShift;
            if (accelerated && !visible[block]) {
                x = (block + 1) << kBlockShift; // on to the next block
                continue;
            }
            if (simd && (x & (kBlockSize - 1)) == 0 && x + kBlockSize - 1 <= x1) {
                // A whole block, eight voxels at a time.
                int pixels[8];
                float samples[8], sampleWeights[8];
                unsigned inside = 0;
                const unsigned updated =
                    CpuSimd::fuseEight(line, x, k, w, h, rayDepth, mu, maxWeight, tsdf + rowBase,
                                       weights + rowBase, pixels, samples, sampleWeights, &inside);
                if (updated) {
                    observed[block] |= inside ? (kBlockObserved | kBlockMayBeInside) : kBlockObserved;
                    for (int lane = 0; lane < 8; ++lane)
                        if (updated & (1u << lane))
                            fuseColor(rowBase + x + lane, pixels[lane], samples[lane], sampleWeights[lane]);
                }
                x += kBlockSize;
                continue;
            }
            const QxVec3 pc = qxVoxelLinePoint(line, x);
            const int pix = qxVoxelPixel(pc, k, w, h);
            const QxIndex idx = rowBase + x;
            float s, sw;
            if (pix >= 0 &&
                qxFuseDistance(rayDepth[pix], pc, mu, maxWeight, &tsdf[idx], &weights[idx], &s, &sw)) {
                observed[block] |= tsdf[idx] <= 0.0f ? (kBlockObserved | kBlockMayBeInside) : kBlockObserved;
                fuseColor(idx, pix, s, sw);
            }
            ++x;
        }
    }

  private:
    /// The colour rule of voxel idx, which took sample s of weight sw from depth pixel pix.
    void fuseColor(QxIndex idx, int pix, float s, float sw) const
    {
        if (!colors || !qxColorSampleUsable(s) || colorIndex[pix] < 0)
            return;
        int pixel[3], rgb[3];
        qxColorAt(image, colorIndex[pix], imageWidth, pixel);
        unsigned char* dst = colors + 3 * idx;
        rgb[0] = dst[0];
        rgb[1] = dst[1];
        rgb[2] = dst[2];
        int c0 = colorWeights[idx];
        if (qxFuseColor(s, sw, colorFactor[pix], pixel, rgb, &c0, QX_MAX_COLOR_WEIGHT)) {
            dst[0] = static_cast<unsigned char>(rgb[0]);
            dst[1] = static_cast<unsigned char>(rgb[1]);
            dst[2] = static_cast<unsigned char>(rgb[2]);
            colorWeights[idx] = static_cast<unsigned char>(c0);
        }
    }
};

struct SurfaceReconstructionCPU::LevelMaps
{
    int width = 0;
    int height = 0;
    std::unique_ptr<TypedImage<unsigned short>> depth;
    std::unique_ptr<TypedImage<float>> vertices;
    std::unique_ptr<TypedImage<float>> normals;
    std::unique_ptr<TypedImage<float>> tangentsU;
    std::unique_ptr<TypedImage<float>> tangentsV;
    std::unique_ptr<TypedImage<float>> predictedVertices;
    std::unique_ptr<TypedImage<float>> predictedNormals;
};

/// Values read from the parameters once per frame, and the scratch of the stages.
struct SurfaceReconstructionCPU::Settings
{
    IcpSolve::Settings tracking;
    int minMatches = 200;
    float distanceThreshold = 100.0f;
    float angleThreshold = 20.0f;
    float maxWeight = 128.0f;
    float truncation = 15.0f;
    float stepFactor = 0.5f;
    bool showColor = true;
    ReconstructionParameters parameters; // the snapshot of the frame step

    // Per-frame scratch of the integration.
    std::vector<int> colorIndex;    // colour pixel of each depth pixel, -1 = none
    std::vector<float> colorFactor; // z of the measured normal, NaN when invalid
    std::vector<unsigned short> rowMin, rowMax;
    std::vector<float> tileMax;              // largest usable ray depth per tile of pixels, 0 = none
    std::vector<unsigned char> blockVisible; // block may hold a voxel this frame updates
    std::vector<unsigned char> blockRows;    // per chunk of a loop, what a row of blocks holds
    // Per-frame scratch of the ray casting: per tile of rays, the distance from the camera below
    // which no ray of the tile can reach a block that may hold the surface.
    std::unique_ptr<std::atomic<std::uint32_t>[]> rayStart;
    int rayTilesX = 0, rayTilesY = 0;     // tiles of rays handed to one thread
    int startTilesX = 0, startTilesY = 0; // tiles that share a start distance
};

SurfaceReconstructionCPU::SurfaceReconstructionCPU() : m_settings(new Settings)
{
    for (int l = 0; l < MaxLevels; ++l) {
        m_intrinsics[l].setIdentity();
        m_inverseIntrinsics[l].setIdentity();
    }
}

SurfaceReconstructionCPU::~SurfaceReconstructionCPU()
{
    releaseBuffers();
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

bool SurfaceReconstructionCPU::init(ReconstructionParameters* parameters)
{
    ActiveFlagHandover previous(m_allocated ? m_parameters : nullptr);
    if (m_allocated)
        releaseBuffers();
    if (!parameters) {
        LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: no reconstruction parameters");
        return false;
    }
    m_parameters = parameters;
    const ReconstructionParameters p = parameters->snapshot();
    const int levels = std::clamp(p.icpLevels, 1, static_cast<int>(MaxLevels));
    const std::string refusal = unusableParameters(p, levels);
    if (!refusal.empty()) {
        LOG4CXX_ERROR(getLogger(), refusal);
        return false;
    }
    m_resolution = p.volumeResolution;
    for (int a = 0; a < 3; ++a)
        m_voxelSize(a) = static_cast<float>(p.volumeSize(a) / m_resolution(a));
    m_levelCount = levels;
    m_colorEnabled = p.colorVolume;
    m_width = p.depthWidth(0);
    m_height = p.depthHeight(0);
    Eigen::Matrix3d k;
    p.depthIntrinsics(0, k);
    setIntrinsics(k);

    m_initialPose = p.volumeTransformation().cast<float>();
    m_framePose = m_initialPose;
    publishPose(m_initialPose);
    m_firstFrame = true;
    m_truncation =
        qxTruncation(m_voxelSize.maxCoeff(), static_cast<float>(p.minTruncation), QX_MIN_TRUNCATION_VOXELS);

    m_threads.update();
    if (!allocateBuffers())
        return false;
    clearVolumes();
    readFrameSettings(); // the stages may run on their own before the first frame

    previous.succeeded(parameters);
    return true;
}

void SurfaceReconstructionCPU::release()
{
    if (!m_allocated)
        return;
    releaseBuffers();
    if (m_parameters)
        m_parameters->setActive(false);
}

void SurfaceReconstructionCPU::resetVolume()
{
    if (!m_allocated || !m_tsdf || (m_colorEnabled && !m_color))
        return;
    clearVolumes();
    m_framePose = m_initialPose;
    publishPose(m_initialPose);
    m_firstFrame = true;
}

Eigen::Matrix4f SurfaceReconstructionCPU::getPose() const
{
    std::lock_guard<std::mutex> guard(m_poseMutex);
    return m_pose;
}

void SurfaceReconstructionCPU::setPose(const Eigen::Matrix4f& pose)
{
    publishPose(pose);
}

void SurfaceReconstructionCPU::publishPose(const Eigen::Matrix4f& pose)
{
    std::lock_guard<std::mutex> guard(m_poseMutex);
    m_pose = pose;
}

void SurfaceReconstructionCPU::setIntrinsics(const Eigen::Matrix3d& k)
{
    for (int l = 0; l < MaxLevels; ++l) {
        const Eigen::Matrix3d kl = levelIntrinsics(k, l);
        m_intrinsics[l] = kl.cast<float>();
        m_inverseIntrinsics[l] = kl.inverse().cast<float>();
    }
}

bool SurfaceReconstructionCPU::allocateBuffers()
{
    try {
        const int nx = m_resolution.x(), ny = m_resolution.y(), nz = m_resolution.z();
        const Eigen::Vector3d spacing = m_voxelSize.cast<double>();
        m_tsdf = makeVolume<float>(TypeCode::Float, nx, ny, nz, 1);
        m_weight = makeVolume<float>(TypeCode::Float, nx, ny, nz, 1);
        m_tsdf->setSpacing(spacing);
        m_weight->setSpacing(spacing);
        if (m_colorEnabled) {
            m_color = makeVolume<unsigned char>(TypeCode::UnsignedByte, nx, ny, nz, 3);
            m_colorWeight = makeVolume<unsigned char>(TypeCode::UnsignedByte, nx, ny, nz, 1);
            m_color->setSpacing(spacing);
            m_colorWeight->setSpacing(spacing);
        }
        m_blockCount =
            Eigen::Vector3i((nx + kBlockSize - 1) >> kBlockShift, (ny + kBlockSize - 1) >> kBlockShift,
                            (nz + kBlockSize - 1) >> kBlockShift);
        const size_t blocks = static_cast<size_t>(m_blockCount.prod());
        m_blockFlags.reset(new std::atomic<unsigned char>[blocks]);

        for (int l = 0; l < m_levelCount; ++l) {
            auto maps = std::make_unique<LevelMaps>();
            maps->width = m_width >> l;
            maps->height = m_height >> l;
            const int w = maps->width, h = maps->height;
            maps->depth = makeImage<unsigned short>(TypeCode::UnsignedShort, w, h, 1, 1);
            maps->vertices = makeImage<float>(TypeCode::Float, w, h, 1, 3);
            maps->normals = makeImage<float>(TypeCode::Float, w, h, 1, 3);
            maps->tangentsU = makeImage<float>(TypeCode::Float, w, h, 1, 3);
            maps->tangentsV = makeImage<float>(TypeCode::Float, w, h, 1, 3);
            maps->predictedVertices = makeImage<float>(TypeCode::Float, w, h, 1, 3);
            maps->predictedNormals = makeImage<float>(TypeCode::Float, w, h, 1, 3);
            m_levels[l] = std::move(maps);
        }
        const size_t pixels = static_cast<size_t>(m_width) * static_cast<size_t>(m_height);
        m_rayDepth = makeImage<float>(TypeCode::Float, m_width, m_height, 1, 1);
        m_usable = makeImage<unsigned char>(TypeCode::UnsignedByte, m_width, m_height, 1, 1);
        m_hitMask = makeImage<unsigned char>(TypeCode::UnsignedByte, m_width, m_height, 1, 1);
        m_scene = makeImage<unsigned char>(TypeCode::UnsignedByte, m_width, m_height, 1, 3);
        m_icpRowSums.assign(static_cast<size_t>(m_height) * kTermCount, 0.0f);
        Settings& s = *m_settings;
        s.colorIndex.assign(pixels, -1);
        s.colorFactor.assign(pixels, 0.0f);
        s.rowMin.assign(pixels, 0);
        s.rowMax.assign(pixels, 0);
        s.tileMax.assign(static_cast<size_t>((m_width + kTileSize - 1) / kTileSize) *
                             static_cast<size_t>((m_height + kTileSize - 1) / kTileSize),
                         0.0f);
        s.blockVisible.assign(blocks, 0);
        s.blockRows.assign(std::max(blocks, static_cast<size_t>(nz) * m_blockCount.x()), 0);
        s.rayTilesX = (m_width + kRayTile - 1) / kRayTile;
        s.rayTilesY = (m_height + kRayTile - 1) / kRayTile;
        s.startTilesX = (m_width + kStartTile - 1) / kStartTile;
        s.startTilesY = (m_height + kStartTile - 1) / kStartTile;
        s.rayStart.reset(new std::atomic<std::uint32_t>[static_cast<size_t>(s.startTilesX) * s.startTilesY]);

        // Bilateral weights by squared pixel distance and value difference; beyond the table the
        // weight is exactly zero in single precision.
        int tableSize = 1;
        while (qxBilateralWeight(0.0f, static_cast<float>(tableSize), kSigmaSpace, kSigmaRange) > 0.0f)
            ++tableSize;
        const int distances = 2 * kFilterRadius * kFilterRadius + 1;
        m_bilateralTable.assign(static_cast<size_t>(distances) * static_cast<size_t>(tableSize), 0.0f);
        for (int d2 = 0; d2 < distances; ++d2)
            for (int diff = 0; diff < tableSize; ++diff)
                m_bilateralTable[static_cast<size_t>(d2) * tableSize + diff] = qxBilateralWeight(
                    static_cast<float>(d2), static_cast<float>(diff), kSigmaSpace, kSigmaRange);
    } catch (const std::exception& error) {
        LOG4CXX_ERROR(getLogger(),
                      "SurfaceReconstruction: Couldn't allocate memory (" << error.what() << ")");
        releaseBuffers();
        return false;
    }
    m_allocated = true;
    return true;
}

void SurfaceReconstructionCPU::releaseBuffers()
{
    m_tsdf.reset();
    m_weight.reset();
    m_color.reset();
    m_colorWeight.reset();
    m_blockFlags.reset();
    m_blockCount.setZero();
    for (auto& level : m_levels)
        level.reset();
    m_rayDepth.reset();
    m_usable.reset();
    m_hitMask.reset();
    m_scene.reset();
    std::vector<float>().swap(m_icpRowSums);
    std::vector<float>().swap(m_bilateralTable);
    m_settings.reset(new Settings);
    m_depthInput = nullptr;
    m_hitCount = 0;
    m_allocated = false;
}

void SurfaceReconstructionCPU::clearVolumes()
{
    const std::int64_t count =
        static_cast<std::int64_t>(m_resolution.x()) * m_resolution.y() * m_resolution.z();
    float* tsdf = m_tsdf->pixels();
    float* weight = m_weight->pixels();
    unsigned char* color = m_color ? m_color->pixels() : nullptr;
    unsigned char* colorWeight = m_colorWeight ? m_colorWeight->pixels() : nullptr;
    const std::int64_t perChunk = std::int64_t(1) << 16;
    m_threads.forEachChunk(static_cast<int>((count + perChunk - 1) / perChunk), [&](int chunk) {
        const std::int64_t end = std::min(count, (chunk + 1) * perChunk);
        for (std::int64_t i = chunk * perChunk; i < end; ++i) {
            tsdf[i] = kNan;
            weight[i] = 0.0f;
            if (color) {
                color[3 * i] = color[3 * i + 1] = color[3 * i + 2] = 0;
                colorWeight[i] = 0;
            }
        }
    });
    const std::int64_t blocks = m_blockCount.prod();
    for (std::int64_t b = 0; b < blocks; ++b)
        m_blockFlags[b].store(0, std::memory_order_relaxed);
}

void SurfaceReconstructionCPU::volumeModified()
{
    if (m_allocated)
        refreshBlockFlags(0, m_blockCount.z());
}

void SurfaceReconstructionCPU::refreshBlockFlags(int firstBlockZ, int endBlockZ)
{
    // The flags of the blocks in these layers, made anew from their voxels: a block that held a
    // distance <= 0 once but holds none any more (free space seen again after noise) no longer
    // stops the rays that pass through it.
    const int nx = m_resolution.x(), ny = m_resolution.y(), nz = m_resolution.z();
    const int bx = m_blockCount.x(), by = m_blockCount.y();
    const float* tsdf = m_tsdf->pixels();
    std::atomic<unsigned char>* flags = m_blockFlags.get();
    const int rows = (endBlockZ - firstBlockZ) * by;
    unsigned char* scratch = m_settings->blockRows.data(); // a row of blocks' flags per chunk
    m_threads.forEachChunk(rows, [&](int r) {
        const int bz = firstBlockZ + r / by, byi = r % by;
        unsigned char* row = scratch + static_cast<size_t>(r) * bx;
        std::fill(row, row + bx, static_cast<unsigned char>(0));
        for (int z = bz * kBlockSize; z < std::min(nz, (bz + 1) * kBlockSize); ++z)
            for (int y = byi * kBlockSize; y < std::min(ny, (byi + 1) * kBlockSize); ++y) {
                const float* line = tsdf + qxVoxelIndex(nx, ny, 0, y, z);
                for (int x = 0; x < nx; ++x) {
                    const float f = line[x];
                    if (f <= 0.0f)
                        row[x >> kBlockShift] |= kBlockObserved | kBlockMayBeInside;
                    else if (f > 0.0f)
                        row[x >> kBlockShift] |= kBlockObserved;
                }
            }
        for (int b = 0; b < bx; ++b)
            flags[(static_cast<QxIndex>(bz) * by + byi) * bx + b].store(row[b], std::memory_order_relaxed);
    });
}

const TypedImage<unsigned short>* SurfaceReconstructionCPU::filteredDepth(int level) const
{
    return level >= 0 && level < m_levelCount && m_levels[level] ? m_levels[level]->depth.get() : nullptr;
}
const TypedImage<float>* SurfaceReconstructionCPU::vertexMap(int level) const
{
    return level >= 0 && level < m_levelCount && m_levels[level] ? m_levels[level]->vertices.get() : nullptr;
}
const TypedImage<float>* SurfaceReconstructionCPU::normalMap(int level) const
{
    return level >= 0 && level < m_levelCount && m_levels[level] ? m_levels[level]->normals.get() : nullptr;
}
const TypedImage<float>* SurfaceReconstructionCPU::predictedVertexMap(int level) const
{
    return level >= 0 && level < m_levelCount && m_levels[level] ? m_levels[level]->predictedVertices.get()
                                                                 : nullptr;
}
const TypedImage<float>* SurfaceReconstructionCPU::predictedNormalMap(int level) const
{
    return level >= 0 && level < m_levelCount && m_levels[level] ? m_levels[level]->predictedNormals.get()
                                                                 : nullptr;
}

void SurfaceReconstructionCPU::readFrameSettings()
{
    Settings& s = *m_settings;
    s.parameters = m_parameters->snapshot();
    const ReconstructionParameters& p = s.parameters;
    s.tracking.levels = m_levelCount;
    s.tracking.iterations = p.icpIterations();
    s.tracking.updateThreshold = static_cast<float>(p.icpUpdateThreshold);
    s.tracking.maxRotationDegrees = p.icpRotationThreshold;
    s.tracking.maxTranslation = p.icpTranslationThreshold;
    s.tracking.movementBasedUpdate = p.movementBasedUpdate;
    s.minMatches = p.icpMinMatches;
    s.distanceThreshold = static_cast<float>(p.icpDistanceThreshold);
    s.angleThreshold = static_cast<float>(p.icpAngleThreshold);
    s.maxWeight = static_cast<float>(p.maxWeight);
    s.truncation = static_cast<float>(p.minTruncation);
    s.stepFactor = static_cast<float>(p.truncationFactor);
    s.showColor = p.showColor;
    m_truncation = qxTruncation(m_voxelSize.maxCoeff(), s.truncation, QX_MIN_TRUNCATION_VOXELS);
}

// ---------------------------------------------------------------------------------------------
// Frame step

int SurfaceReconstructionCPU::processFrame(const TypedImage<unsigned short>* depth,
                                           const TypedImage<unsigned char>* color,
                                           const Eigen::Matrix3d* depthK, const TypedImage<float>* mapping,
                                           const Eigen::Matrix4d* pose, bool track,
                                           TypedImage<unsigned char>* scene, bool integrate,
                                           const Eigen::Matrix4d* sensorT, bool force)
{
    return runStep({depth, color, depthK, mapping, pose, track, scene, integrate, sensorT, force});
}

int SurfaceReconstructionCPU::fitImages(const TypedImage<unsigned short>& depth,
                                        const TypedImage<unsigned char>*)
{
    // This engine works at the first sensor's image size only.
    if (depth.width() != m_width || depth.height() != m_height) {
        LOG4CXX_ERROR(getLogger(),
                      "SurfaceReconstruction: the depth image is not of the first sensor's size");
        return ReconstructionResult::WrongImage;
    }
    return 0;
}

FrameStep::Rules SurfaceReconstructionCPU::readStepSettings()
{
    m_threads.update();
    readFrameSettings();
    Rules rules;
    rules.minMatches = m_settings->minMatches;
    // Frames are fused at their pose until the model shows enough surface to track against, and
    // from then on the tracking alone judges a frame.
    rules.firstFrameUntilSurface = true;
    rules.trackingNeedsMatches = false;
    // A forced frame is no exception: the loop forces a scan's first frame, and when that one
    // fuses nothing (no depth yet, or nothing inside the volume) the rule must stay armed, or
    // every later frame is tracked against an empty model and lost.
    rules.honoursForce = false;
    return rules;
}

Eigen::Matrix4f SurfaceReconstructionCPU::startPose(const Eigen::Matrix4d* hint)
{
    if (hint)
        publishPose(hint->cast<float>());
    return getPose();
}

int SurfaceReconstructionCPU::depthStage(const TypedImage<unsigned short>& depth,
                                         const TypedImage<unsigned char>*)
{
    return computeMaps(&depth);
}

int SurfaceReconstructionCPU::predictionStage(const Eigen::Matrix4f& framePose)
{
    return raycastSurface(framePose);
}

int SurfaceReconstructionCPU::trackingStage(const Eigen::Matrix4f& framePose, Eigen::Matrix4f& pose,
                                            bool& moved, bool& tracked)
{
    if (trackIcp(framePose, pose, moved, tracked) < 0) {
        LOG4CXX_INFO(getLogger(), "ICP failed");
        return -1;
    }
    return 0;
}

int SurfaceReconstructionCPU::integrationStage(const Eigen::Matrix4f& pose,
                                               const TypedImage<unsigned char>* color,
                                               const TypedImage<float>* mapping)
{
    return integrateDepth(pose, color, mapping);
}

void SurfaceReconstructionCPU::startSceneCopy(TypedImage<unsigned char>& scene)
{
    if (scene.width() == m_width && scene.height() == m_height && scene.slices() == 1 &&
        scene.channels() == 3)
        std::memcpy(scene.pixels(), m_scene->pixels(), static_cast<size_t>(m_scene->byteSize()));
    else
        LOG4CXX_WARN(getLogger(), "Surface reconstruction: Could not download scene image");
}

bool SurfaceReconstructionCPU::countMatches(int& matches)
{
    matches = m_hitCount;
    return true;
}

void SurfaceReconstructionCPU::endStep(const Eigen::Matrix4f& pose)
{
    publishPose(pose);
    m_threads.stepDone(m_times.total);
}

// ---------------------------------------------------------------------------------------------
// Depth stage

int SurfaceReconstructionCPU::computeMaps(const TypedImage<unsigned short>* depth)
{
    if (!m_allocated || !depth || depth->width() != m_width || depth->height() != m_height ||
        depth->channels() != 1 || depth->slices() != 1)
        return -1;
    m_depthInput = depth;

    // Bilateral filter into level 0.
    {
        const int w = m_width, h = m_height;
        const QxHostDepth in{depth->pixels(), w};
        unsigned short* out = m_levels[0]->depth->pixels();
        QxBilateral filter = qxBilateral(kFilterRadius, kSigmaSpace, kSigmaRange);
        if (m_accelerated) {
            filter.table = m_bilateralTable.data();
            filter.tableSize =
                static_cast<int>(m_bilateralTable.size()) / (2 * kFilterRadius * kFilterRadius + 1);
        }
        // Eight pixels at a time where the whole window lies inside the image.
        const bool simd = m_accelerated && CpuSimd::available();
        const int r = kFilterRadius;
        const int inner0 = r, inner1 = r + ((w - 2 * r) / 8) * 8;
        m_threads.forEach(h, 4, [&](int y) {
            unsigned short* row = out + static_cast<QxIndex>(y) * w;
            if (simd && y >= r && y < h - r && inner1 > inner0) {
                CpuSimd::bilateralRow(in.p, w, y, inner0, inner1, filter, row);
                for (int x = 0; x < inner0; ++x)
                    row[x] = static_cast<unsigned short>(qxBilateralPixel(in, w, h, x, y, filter));
                for (int x = inner1; x < w; ++x)
                    row[x] = static_cast<unsigned short>(qxBilateralPixel(in, w, h, x, y, filter));
                return;
            }
            for (int x = 0; x < w; ++x)
                row[x] = static_cast<unsigned short>(qxBilateralPixel(in, w, h, x, y, filter));
        });
    }

    // Depth pyramid.
    for (int l = 1; l < m_levelCount; ++l) {
        const LevelMaps& src = *m_levels[l - 1];
        LevelMaps& dst = *m_levels[l];
        const QxHostDepth in{src.depth->pixels(), src.width};
        unsigned short* out = dst.depth->pixels();
        m_threads.forEach(dst.height, 4, [&](int y) {
            for (int x = 0; x < dst.width; ++x)
                out[y * dst.width + x] = static_cast<unsigned short>(
                    qxPyramidPixel(in, src.width, src.height, x, y, kPyramidDifference));
        });
    }

    // Vertex and tangent maps of all levels in one pass (a tangent back-projects its neighbours
    // itself), then the normal maps of all levels: few barriers, rows handed out dynamically.
    const bool simd = m_accelerated && CpuSimd::available();
    int rowStart[MaxLevels + 1] = {0, 0, 0, 0};
    for (int l = 0; l < m_levelCount; ++l)
        rowStart[l + 1] = rowStart[l] + m_levels[l]->height;
    const int allRows = rowStart[m_levelCount];
    auto levelOf = [&](int row, int& y) {
        int l = 0;
        while (row >= rowStart[l + 1])
            ++l;
        y = row - rowStart[l];
        return l;
    };

    m_threads.forEach(allRows, 8, [&](int row) {
        int y;
        const int l = levelOf(row, y);
        LevelMaps& maps = *m_levels[l];
        const int w = maps.width, h = maps.height;
        const DepthVertices source{QxHostDepth{maps.depth->pixels(), w},
                                   toInverseIntrinsics(m_inverseIntrinsics[l])};
        float* vert = maps.vertices->pixels();
        float* tu = maps.tangentsU->pixels();
        float* tv = maps.tangentsV->pixels();
        // Eight inner pixels at a time where SIMD is at hand.
        int simdFrom = 0, simdTo = 0;
        if (simd && y >= 1 && y <= h - 2 && w >= 10) {
            simdFrom = 1;
            simdTo = 1 + ((w - 2) / 8) * 8;
            CpuSimd::vertexTangentRow(source.depth.p, w, y, simdFrom, simdTo, source.k, QX_TANGENT_JUMP, vert,
                                      tu, tv);
        }
        for (int x = 0; x < w; ++x) {
            if (x == simdFrom && simdTo > simdFrom)
                x = simdTo;
            if (x >= w)
                break;
            const QxIndex i = static_cast<QxIndex>(y) * w + x;
            qxStore3(vert, i, qxVertexAt(source, x, y));
            QxVec3 u, t;
            qxTangentPixel(source, w, h, x, y, QX_TANGENT_JUMP, &u, &t);
            qxStore3(tu, i, u);
            qxStore3(tv, i, t);
        }
    });

    m_threads.forEach(allRows, 8, [&](int row) {
        int y;
        LevelMaps& maps = *m_levels[levelOf(row, y)];
        const int w = maps.width, h = maps.height;
        const QxMap3 vertices = qxMap3(maps.vertices->pixels(), w);
        const QxMap3 tangentsU = qxMap3(maps.tangentsU->pixels(), w);
        const QxMap3 tangentsV = qxMap3(maps.tangentsV->pixels(), w);
        float* normals = maps.normals->pixels();
        int simdFrom = 0, simdTo = 0;
        if (simd && y >= 2 && y <= h - 2 && w >= 11) {
            simdFrom = 2;
            simdTo = 2 + ((w - 3) / 8) * 8;
            CpuSimd::normalRow(vertices.p, tangentsU.p, tangentsV.p, w, y, simdFrom, simdTo,
                               QX_NORMAL_NEIGHBOURHOOD, QX_MIN_NORMAL_SAMPLES, normals);
        }
        for (int x = 0; x < w; ++x) {
            if (x == simdFrom && simdTo > simdFrom)
                x = simdTo;
            if (x >= w)
                break;
            qxStore3(normals, static_cast<QxIndex>(y) * w + x,
                     qxNormalPixel(vertices, tangentsU, tangentsV, w, h, x, y, QX_NORMAL_NEIGHBOURHOOD,
                                   QX_MIN_NORMAL_SAMPLES));
        }
    });
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Surface prediction

void SurfaceReconstructionCPU::computeRayStarts(const Eigen::Matrix4f& pose, const Eigen::Matrix3f& k)
{
    // Every block that may hold the surface, widened by half a voxel (a sample's nearest voxel lies
    // in it only when the sample lies in the widened block), lowers the start distance of the ray
    // tiles its projection covers to its distance from the camera. A sample nearer to the camera
    // than its tile's start distance is thus NaN or positive and can neither end its ray nor be the
    // surface. Blocks reaching behind the camera cover every tile.
    Settings& s = *m_settings;
    const int tilesX = s.startTilesX, tilesY = s.startTilesY, tiles = tilesX * tilesY;
    std::atomic<std::uint32_t>* start = s.rayStart.get();
    for (int t = 0; t < tiles; ++t)
        start[t].store(bitsOfFloat(kInf), std::memory_order_relaxed);
    std::atomic<std::uint32_t> everywhere(bitsOfFloat(kInf));

    const QxVec3 voxel = qxVec3(m_voxelSize.x(), m_voxelSize.y(), m_voxelSize.z());
    const QxVec3 res = qxVec3(static_cast<float>(m_resolution.x()), static_cast<float>(m_resolution.y()),
                              static_cast<float>(m_resolution.z()));
    const QxRigid toCamera = toRigid(pose);
    const QxIntrinsics ki = toIntrinsics(k);
    const Eigen::Matrix3f r = pose.topLeftCorner<3, 3>();
    const Eigen::Vector3f eye = -r.transpose() * pose.topRightCorner<3, 1>();
    const Eigen::Vector3i blocks = m_blockCount;
    const std::atomic<unsigned char>* flags = m_blockFlags.get();
    const int total = blocks.prod();
    const float w = static_cast<float>(m_width), h = static_cast<float>(m_height);
    m_threads.forEach(total, 256, [&](int b) {
        if (!(flags[b].load(std::memory_order_relaxed) & kBlockMayBeInside))
            return;
        const int bi[3] = {b % blocks.x(), (b / blocks.x()) % blocks.y(), b / (blocks.x() * blocks.y())};
        QxVec3 lo, hi; // the widened block, voxel coordinates
        float* l = &lo.x;
        float* u = &hi.x;
        for (int a = 0; a < 3; ++a) {
            const int first = bi[a] * kBlockSize,
                      last = std::min(m_resolution(a) - 1, first + kBlockSize - 1);
            l[a] = static_cast<float>(first) - 0.51f;
            u[a] = static_cast<float>(last) + 0.51f;
        }
        const QxVec3 wlo = qxVoxelToWorld(lo, voxel, res), whi = qxVoxelToWorld(hi, voxel, res);
        const Eigen::Vector3f boxLo(wlo.x, wlo.y, wlo.z), boxHi(whi.x, whi.y, whi.z);
        const float distance = (boxLo - eye).cwiseMax(eye - boxHi).cwiseMax(0.0f).norm();
        float umin = kInf, vmin = kInf, umax = -kInf, vmax = -kInf;
        bool behind = false;
        for (int c = 0; c < 8 && !behind; ++c) {
            const QxVec3 corner =
                qxVec3((c & 1) ? whi.x : wlo.x, (c & 2) ? whi.y : wlo.y, (c & 4) ? whi.z : wlo.z);
            const QxVec3 pc = qxTransform(toCamera, corner);
            if (!(pc.z > 1.0f)) {
                behind = true;
                break;
            }
            float pu, pv;
            qxProject(pc, ki, &pu, &pv);
            umin = std::min(umin, pu);
            umax = std::max(umax, pu);
            vmin = std::min(vmin, pv);
            vmax = std::max(vmax, pv);
        }
        if (behind) {
            atomicMinimum(everywhere, distance);
            return;
        }
        // Pixels whose rays may pass through the block, with a pixel to spare.
        if (umax < -1.0f || vmax < -1.0f || umin > w || vmin > h)
            return;
        const int tx0 = static_cast<int>(std::max(0.0f, umin - 1.0f)) / kStartTile;
        const int tx1 = std::min(tilesX - 1, static_cast<int>(std::min(w, umax + 1.0f)) / kStartTile);
        const int ty0 = static_cast<int>(std::max(0.0f, vmin - 1.0f)) / kStartTile;
        const int ty1 = std::min(tilesY - 1, static_cast<int>(std::min(h, vmax + 1.0f)) / kStartTile);
        for (int ty = ty0; ty <= ty1; ++ty)
            for (int tx = tx0; tx <= tx1; ++tx)
                atomicMinimum(start[ty * tilesX + tx], distance);
    });
    const std::uint32_t all = everywhere.load(std::memory_order_relaxed);
    for (int t = 0; t < tiles; ++t)
        if (all < start[t].load(std::memory_order_relaxed))
            start[t].store(all, std::memory_order_relaxed);
}

int SurfaceReconstructionCPU::raycastSurface(const Eigen::Matrix4f& pose)
{
    if (!m_allocated)
        return -1;
    const Eigen::Matrix3f k0 = m_intrinsics[0];
    const Eigen::Matrix3f m = (k0 * pose.topLeftCorner<3, 3>()).inverse();
    const Eigen::Vector3f centre = -m * (k0 * pose.topRightCorner<3, 1>());
    const float largest = m_voxelSize.maxCoeff();
    const float mu = qxTruncation(largest, m_settings->truncation, QX_MIN_TRUNCATION_VOXELS);
    const float step = qxRayStep(m_settings->stepFactor, mu, largest);
    if (!(step > 0.0f) || !std::isfinite(step))
        return -1;
    const QxVec3 voxel = qxVec3(m_voxelSize.x(), m_voxelSize.y(), m_voxelSize.z());
    const QxVec3 res = qxVec3(static_cast<float>(m_resolution.x()), static_cast<float>(m_resolution.y()),
                              static_cast<float>(m_resolution.z()));
    if (m_accelerated)
        computeRayStarts(pose, k0);

    RayCaster caster;
    caster.rc = qxRaycast(toMat3(m), qxVec3(centre.x(), centre.y(), centre.z()), voxel, res, step);
    caster.volume = {m_tsdf->pixels(), m_resolution.x(), m_resolution.y(), m_resolution.z()};
    caster.colors = (m_color && m_settings->showColor) ? m_color->pixels() : nullptr;
    caster.flags = m_blockFlags.get();
    caster.blocksX = m_blockCount.x();
    caster.blocksY = m_blockCount.y();
    caster.starts = m_settings->rayStart.get();
    caster.startTilesX = m_settings->startTilesX;
    caster.accelerated = m_accelerated;
    caster.simd = m_accelerated && CpuSimd::available();
    caster.w = m_width;
    caster.h = m_height;
    caster.vertices = m_levels[0]->predictedVertices->pixels();
    caster.normals = m_levels[0]->predictedNormals->pixels();
    caster.scene = m_scene->pixels();
    caster.hits = m_hitMask->pixels();

    // Square tiles of rays: neighbouring rays read neighbouring voxels, which stay in the cache.
    const int tilesX = m_settings->rayTilesX, tiles = tilesX * m_settings->rayTilesY;
    std::atomic<int> hitCount(0);
    m_threads.forEachChunk(tiles, [&](int tile) {
        hitCount.fetch_add(caster.castTile((tile % tilesX) * kRayTile, (tile / tilesX) * kRayTile),
                           std::memory_order_relaxed);
    });
    m_hitCount = hitCount.load();

    // Predicted pyramid.
    for (int l = 1; l < m_levelCount; ++l) {
        const LevelMaps& src = *m_levels[l - 1];
        LevelMaps& dst = *m_levels[l];
        const QxMap3 vertices = qxMap3(src.predictedVertices->pixels(), src.width);
        const QxMap3 normals = qxMap3(src.predictedNormals->pixels(), src.width);
        float* dv = dst.predictedVertices->pixels();
        float* dn = dst.predictedNormals->pixels();
        m_threads.forEach(dst.height, 4, [&](int y) {
            for (int x = 0; x < dst.width; ++x) {
                const QxIndex o = static_cast<QxIndex>(y) * dst.width + x;
                qxStore3(dv, o, qxDownsampleVertex(vertices, src.width, src.height, x, y));
                qxStore3(dn, o, qxDownsampleNormal(normals, src.width, src.height, x, y));
            }
        });
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Camera tracking

int SurfaceReconstructionCPU::icpSums(int level, const Eigen::Matrix4f& estimate, float* sums)
{
    // Each row's terms are added up in pixel order, then the rows in row order: the same sums for
    // any number of threads.
    const Settings& settings = *m_settings;
    const LevelMaps& maps = *m_levels[level];
    const int w = maps.width, h = maps.height;
    QxIcpFrame f;
    f.k = toIntrinsics(m_intrinsics[level]);
    f.toCamera = toRigid(IcpSolve::rigidInverse(estimate));
    f.toVolume = toRigid(estimate);
    f.distance = settings.distanceThreshold;
    f.cosAngle = std::cos(settings.angleThreshold * 3.14159265358979323846f / 180.0f);
    f.w = w;
    f.h = h;
    const QxMap3 pv = qxMap3(maps.predictedVertices->pixels(), w);
    const QxMap3 pn = qxMap3(maps.predictedNormals->pixels(), w);
    const QxMap3 v = qxMap3(maps.vertices->pixels(), w);
    const QxMap3 n = qxMap3(maps.normals->pixels(), w);
    float* rowSums = m_icpRowSums.data();
    m_threads.forEach(h, 4, [&](int y) {
        float acc[kTermCount] = {};
        float terms[kTermCount];
        for (int x = 1; x < w - 1; ++x)
            if (qxIcpPixel(pv, pn, v, n, f, x, y, terms))
                for (int t = 0; t < kTermCount; ++t)
                    acc[t] += terms[t];
        std::memcpy(rowSums + static_cast<size_t>(y) * kTermCount, acc, sizeof(acc));
    });
    for (int t = 0; t < kTermCount; ++t)
        sums[t] = 0.0f;
    for (int y = 0; y < h; ++y)
        for (int t = 0; t < kTermCount; ++t)
            sums[t] += rowSums[static_cast<size_t>(y) * kTermCount + t];
    return 0;
}

int SurfaceReconstructionCPU::trackIcp(const Eigen::Matrix4f& framePose, Eigen::Matrix4f& pose, bool& fuse,
                                       bool& tracked)
{
    tracked = true;
    fuse = false;
    if (!m_allocated)
        return -1;
    return IcpSolve::track(
        m_settings->tracking, framePose,
        [this](int level, const Eigen::Matrix4f& estimate, float* sums) {
            return icpSums(level, estimate, sums);
        },
        pose, fuse, tracked);
}

// ---------------------------------------------------------------------------------------------
// Fusion

void SurfaceReconstructionCPU::computeVisibleBlocks(const Eigen::Matrix4f& pose, float mu)
{
    // Blocks of voxels that cannot change: their projection covers no usable depth, or they lie
    // farther than every depth they project onto plus the truncation distance.
    Settings& settings = *m_settings;
    const int w = m_width, h = m_height;
    const float* rayDepth = m_rayDepth->pixels();
    const int tw = (w + kTileSize - 1) / kTileSize, th = (h + kTileSize - 1) / kTileSize;
    float* tileMax = settings.tileMax.data();
    m_threads.forEach(th, 4, [&](int ty) {
        for (int tx = 0; tx < tw; ++tx) {
            float best = 0.0f;
            for (int y = ty * kTileSize; y < std::min(h, (ty + 1) * kTileSize); ++y)
                for (int x = tx * kTileSize; x < std::min(w, (tx + 1) * kTileSize); ++x)
                    best = std::max(best, rayDepth[y * w + x]);
            tileMax[ty * tw + tx] = best;
        }
    });
    const Eigen::Vector3i blocks = m_blockCount;
    const Eigen::Vector3i res = m_resolution;
    const Eigen::Vector3f vs = m_voxelSize;
    const Eigen::Matrix3f r = pose.topLeftCorner<3, 3>();
    const Eigen::Vector3f t = pose.topRightCorner<3, 1>();
    const Eigen::Vector3f eye = -r.transpose() * t; // camera centre, volume frame
    const QxIntrinsics k = toIntrinsics(m_intrinsics[0]);
    unsigned char* visible = settings.blockVisible.data();
    const int total = blocks.prod();
    m_threads.forEach(total, 256, [&](int b) {
        const int bi[3] = {b % blocks.x(), (b / blocks.x()) % blocks.y(), b / (blocks.x() * blocks.y())};
        Eigen::Vector3f lo, hi; // the block's voxel centres span [lo, hi] (mm)
        for (int a = 0; a < 3; ++a) {
            const int first = bi[a] * kBlockSize, last = std::min(res(a) - 1, first + kBlockSize - 1);
            lo(a) = (static_cast<float>(first) - res(a) * 0.5f + 0.5f) * vs(a);
            hi(a) = (static_cast<float>(last) - res(a) * 0.5f + 0.5f) * vs(a);
        }
        float umin = kInf, vmin = kInf, umax = -kInf, vmax = -kInf;
        bool behind = false;
        for (int c = 0; c < 8 && !behind; ++c) {
            const Eigen::Vector3f corner((c & 1) ? hi.x() : lo.x(), (c & 2) ? hi.y() : lo.y(),
                                         (c & 4) ? hi.z() : lo.z());
            const Eigen::Vector3f pc = r * corner + t;
            if (!(pc.z() > 1.0f)) {
                behind = true; // too close to bound its projection: keep the block
                break;
            }
            float u, v;
            qxProject(qxVec3(pc.x(), pc.y(), pc.z()), k, &u, &v);
            umin = std::min(umin, u);
            umax = std::max(umax, u);
            vmin = std::min(vmin, v);
            vmax = std::max(vmax, v);
        }
        if (behind) {
            visible[b] = 1;
            return;
        }
        // Pixels the voxel centres can round to, with a pixel to spare.
        const int px0 = static_cast<int>(std::max(0.0f, std::min(static_cast<float>(w), umin - 1.0f)));
        const int px1 = static_cast<int>(std::max(-1.0f, std::min(static_cast<float>(w - 1), umax + 1.0f)));
        const int py0 = static_cast<int>(std::max(0.0f, std::min(static_cast<float>(h), vmin - 1.0f)));
        const int py1 = static_cast<int>(std::max(-1.0f, std::min(static_cast<float>(h - 1), vmax + 1.0f)));
        float depthMax = 0.0f;
        for (int ty = py0 / kTileSize; py0 <= py1 && ty <= py1 / kTileSize; ++ty)
            for (int tx = px0 / kTileSize; px0 <= px1 && tx <= px1 / kTileSize; ++tx)
                depthMax = std::max(depthMax, tileMax[ty * tw + tx]);
        const Eigen::Vector3f gap = (lo - eye).cwiseMax(eye - hi).cwiseMax(0.0f);
        visible[b] = depthMax > 0.0f && gap.norm() <= depthMax + mu + 0.01f;
    });
}

float SurfaceReconstructionCPU::prepareFusionPixels(const TypedImage<unsigned char>* color,
                                                    const TypedImage<float>* mapping)
{
    Settings& settings = *m_settings;
    const int w = m_width, h = m_height;
    const unsigned short* depth = m_depthInput->pixels();
    const QxHostDepth depthSource{depth, w};
    const QxIntrinsics k = toIntrinsics(m_intrinsics[0]);
    float* rayDepth = m_rayDepth->pixels();
    unsigned char* usable = m_usable->pixels();

    // The 7x7 depth-jump test of every pixel; accelerated with the window's minimum and maximum,
    // one pass along rows and one along columns: a measured neighbour makes a jump exactly when
    // the window's extreme measured depths do.
    if (m_accelerated) {
        const int r = QX_DISCONTINUITY_RADIUS;
        unsigned short* rowMin = settings.rowMin.data();
        unsigned short* rowMax = settings.rowMax.data();
        m_threads.forEach(h, 8, [&](int y) {
            for (int x = 0; x < w; ++x) {
                unsigned short lo = 65535, hi = 0; // over measured neighbours
                for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx) {
                    const unsigned short v = depth[y * w + xx];
                    if (v > 0)
                        lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
                rowMin[y * w + x] = lo;
                rowMax[y * w + x] = hi;
            }
        });
        m_threads.forEach(h, 8, [&](int y) {
            for (int x = 0; x < w; ++x) {
                const int c = depth[y * w + x];
                int lo = 65535, hi = 0;
                for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy) {
                    lo = std::min(lo, static_cast<int>(rowMin[yy * w + x]));
                    hi = std::max(hi, static_cast<int>(rowMax[yy * w + x]));
                }
                // The window holds c itself, so lo and hi are measured depths whenever c is.
                usable[y * w + x] =
                    c > 0 && !qxDepthJump(c, lo, QX_DEPTH_JUMP) && !qxDepthJump(c, hi, QX_DEPTH_JUMP);
            }
        });
    } else {
        m_threads.forEach(h, 8, [&](int y) {
            for (int x = 0; x < w; ++x)
                usable[y * w + x] = qxDepthUsable(depthSource, w, h, x, y);
        });
    }

    // Ray depth of every pixel (its own depth or a bridged gap), its colour pixel and the z of its
    // normal for the colour weight.
    int* colorIndex = settings.colorIndex.data();
    float* colorFactor = settings.colorFactor.data();
    const float* map = mapping ? mapping->pixels() : nullptr;
    const QxColorLookup lookup =
        colorLookupOf(settings.parameters, m_inverseIntrinsics[0], mapping != nullptr);
    const int cw = color ? color->width() : 0, ch = color ? color->height() : 0;
    const float* normals = m_levels[0]->normals->pixels();
    const UsableMap usableMap{usable};
    // The largest ray depth; a NaN one never counts, as with std::max from 0.
    std::atomic<std::uint32_t> maxRayDepth(bitsOfFloat(0.0f));
    m_threads.forEach(h, 8, [&](int y) {
        float rowMax = 0.0f;
        for (int x = 0; x < w; ++x) {
            const int i = y * w + x;
            const int d = qxFusionDepth(depthSource, usableMap, w, h, x, y);
            rayDepth[i] = d > 0 ? qxRayLength(static_cast<float>(x), static_cast<float>(y),
                                              static_cast<float>(d) / 10.0f, k)
                                : 0.0f;
            rowMax = std::max(rowMax, rayDepth[i]);
            if (color) {
                colorIndex[i] = qxColorPixelOf(lookup, map, x, y, depth[i], w, h, cw, ch);
                colorFactor[i] = normals[3 * i + 2];
            }
        }
        atomicMaximum(maxRayDepth, rowMax);
    });
    return floatOfBits(maxRayDepth.load());
}

int SurfaceReconstructionCPU::integrateDepth(const Eigen::Matrix4f& pose,
                                             const TypedImage<unsigned char>* color,
                                             const TypedImage<float>* mapping)
{
    if (!m_allocated || !m_depthInput)
        return -1;
    if (mapping && !mappingFits(*mapping, m_width, m_height)) {
        LOG4CXX_ERROR(getLogger(), kMappingRefused);
        return ReconstructionResult::MappingRefused;
    }
    if (color && (color->channels() != 3 || color->slices() != 1))
        return -1;
    if (!m_color)
        color = nullptr;
    const float maxRayDepth = prepareFusionPixels(color, mapping);
    if (!(maxRayDepth > 0.0f))
        return 0;
    const float mu = m_truncation;
    if (m_accelerated)
        computeVisibleBlocks(pose, mu);

    VoxelFuser fuser;
    fuser.k = toIntrinsics(m_intrinsics[0]);
    fuser.w = m_width;
    fuser.h = m_height;
    fuser.mu = mu;
    fuser.maxWeight = m_settings->maxWeight;
    fuser.rayDepth = m_rayDepth->pixels();
    fuser.tsdf = m_tsdf->pixels();
    fuser.weights = m_weight->pixels();
    fuser.colors = color ? m_color->pixels() : nullptr;
    fuser.colorWeights = color ? m_colorWeight->pixels() : nullptr;
    fuser.image = color ? color->pixels() : nullptr;
    fuser.imageWidth = color ? color->width() : 0;
    fuser.colorIndex = m_settings->colorIndex.data();
    fuser.colorFactor = m_settings->colorFactor.data();
    fuser.accelerated = m_accelerated;
    fuser.simd = m_accelerated && CpuSimd::available();
    fuser.toCamera = toRigid(pose);
    fuser.voxel = qxVec3(m_voxelSize.x(), m_voxelSize.y(), m_voxelSize.z());
    fuser.nx = m_resolution.x();
    fuser.ny = m_resolution.y();
    fuser.res = qxVec3(static_cast<float>(fuser.nx), static_cast<float>(fuser.ny),
                       static_cast<float>(m_resolution.z()));
    fuser.farLimit = maxRayDepth + mu;
    fuser.blockVisible = m_settings->blockVisible.data();
    fuser.flags = m_blockFlags.get();
    fuser.blocksX = m_blockCount.x();
    fuser.blocksY = m_blockCount.y();

    const int ny = m_resolution.y(), nz = m_resolution.z();
    unsigned char* scratch = m_settings->blockRows.data(); // a row of blocks' flags per chunk
    m_threads.forEachChunk(nz, [&](int z) {
        unsigned char* rowFlags = scratch + static_cast<size_t>(z) * fuser.blocksX;
        for (int y = 0; y < ny; ++y)
            fuser.fuseLine(y, z, rowFlags);
    });
    // A share of the blocks' flags made anew every frame, all of them within kRefreshFrames.
    if (m_accelerated) {
        const int bz = m_blockCount.z();
        const int part = m_refreshPart++ % kRefreshFrames;
        refreshBlockFlags(part * bz / kRefreshFrames, (part + 1) * bz / kRefreshFrames);
    }
    return 0;
}

} // namespace Quendrix
