#include "postprocessing/hollowing.h"

#include "core/geometry.h"
#include "core/logging.h"
#include "core/mesh.h"
#include "core/parallelthreads.h"
#include "core/platform.h"
#include "core/typedimage.h"
#include "mesh/colortransfer.h"
#include "mesh/distancemap.h"
#include "mesh/meshnormals.h"
#include "mesh/voxelmask.h"
#include "reconstruction/marchingcubes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace Quendrix {

namespace {

constexpr int kMargin = 10; // voxels around the mesh, split between both sides
constexpr int kScanAxis = 2;
constexpr float kNearReach = 2.0f; // voxels around the surface that get exact distances
// Depth (voxels) below which an inside voxel still counts as material: a value of exactly 0
// would be outside for the surface extraction.
constexpr float kMinDepth = 0.01f;
// Outside voxels out of reach of the near-surface pass: beyond it, but finite, so that an
// interpolation towards them never meets infinity.
constexpr float kFar = kNearReach + 1.0f;
// Faces are visited per slab of z slices; every slab belongs to one thread.
constexpr int kSlabSlices = 4;

void logOutOfMemory()
{
    LOG4CXX_ERROR(getLogger(), "Out-of-memory when adding wall");
}

struct Grid
{
    int nx, ny, nz;
    std::size_t index(int x, int y, int z) const
    {
        return std::size_t(x) + std::size_t(nx) * (std::size_t(y) + std::size_t(ny) * std::size_t(z));
    }
};

/// Voxel range [lo, hi) around [minimum, maximum] with the near-surface reach, within the grid
/// and short of its last voxel (which lies in the margin anyway).
void voxelRange(double minimum, double maximum, int size, int& lo, int& hi)
{
    lo = int(std::clamp(std::floor(minimum - kNearReach), 0.0, double(size - 1)));
    hi = int(std::clamp(std::ceil(maximum + kNearReach), 0.0, double(size - 1)));
}

/// Writes, for every voxel within kNearReach of a face, its distance (voxels) to the nearest
/// face. Faces are binned by slabs of z slices, so each thread writes only its own slices.
void nearSurfaceDistances(const Mesh& mesh, const VoxelGrid& voxelGrid, const Grid& g, float* field)
{
    const int vertexCount = int(mesh.vertices.size());
    std::vector<Eigen::Vector3d> q(mesh.vertices.size());
    for (std::size_t i = 0; i < q.size(); ++i)
        q[i] = voxelGrid.toVoxel(mesh.vertices[i]);

    const int slabCount = (g.nz + kSlabSlices - 1) / kSlabSlices;
    std::vector<std::size_t> slabStart(std::size_t(slabCount) + 1, 0);
    std::vector<int> slabFaces;
    auto zRange = [&](const Eigen::Vector3i& f, int& lo, int& hi) {
        if ((f.array() < 0).any() || (f.array() >= vertexCount).any()) {
            lo = hi = 0;
            return;
        }
        const double a = q[std::size_t(f[0])].z(), b = q[std::size_t(f[1])].z(), c = q[std::size_t(f[2])].z();
        voxelRange(std::min({a, b, c}), std::max({a, b, c}), g.nz, lo, hi);
    };
    // Two passes: count the faces of every slab, then list them.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::size_t> fill(slabStart.begin(), slabStart.end() - 1);
        for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
            int lo, hi;
            zRange(mesh.faces[f], lo, hi);
            if (lo >= hi)
                continue;
            for (int s = lo / kSlabSlices; s <= (hi - 1) / kSlabSlices; ++s) {
                if (pass == 0)
                    ++slabStart[std::size_t(s) + 1];
                else
                    slabFaces[fill[std::size_t(s)]++] = int(f);
            }
        }
        if (pass == 0) {
            for (int s = 0; s < slabCount; ++s)
                slabStart[std::size_t(s) + 1] += slabStart[std::size_t(s)];
            slabFaces.resize(slabStart.back());
        }
    }

#pragma omp parallel for num_threads(parallelThreads()) schedule(dynamic, 1)
    for (int s = 0; s < slabCount; ++s) {
        const int slabLo = s * kSlabSlices, slabHi = std::min(g.nz, slabLo + kSlabSlices);
        for (std::size_t k = slabStart[std::size_t(s)]; k < slabStart[std::size_t(s) + 1]; ++k) {
            const Eigen::Vector3i& f = mesh.faces[std::size_t(slabFaces[k])];
            const Geometry::Triangle triangle(q[std::size_t(f[0])], q[std::size_t(f[1])],
                                              q[std::size_t(f[2])]);
            const Eigen::Vector3d lo = triangle.A.cwiseMin(triangle.B).cwiseMin(triangle.C);
            const Eigen::Vector3d hi = triangle.A.cwiseMax(triangle.B).cwiseMax(triangle.C);
            int x0, x1, y0, y1, z0, z1;
            voxelRange(lo.x(), hi.x(), g.nx, x0, x1);
            voxelRange(lo.y(), hi.y(), g.ny, y0, y1);
            voxelRange(lo.z(), hi.z(), g.nz, z0, z1);
            z0 = std::max(z0, slabLo);
            z1 = std::min(z1, slabHi);
            for (int z = z0; z < z1; ++z)
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) {
                        const float d = float(triangle.distance(Eigen::Vector3d(x, y, z)));
                        float& value = field[g.index(x, y, z)];
                        if (d <= kNearReach && !(std::abs(value) <= d))
                            value = d;
                    }
        }
    }
}

bool inside(const unsigned char* mask, const Grid& g, int x, int y, int z)
{
    if (x < 0 || y < 0 || z < 0 || x >= g.nx || y >= g.ny || z >= g.nz)
        return false;
    return mask[g.index(x, y, z)] != 0;
}

/// All six face neighbours inside (indices clamped at the grid border).
bool faceNeighboursInside(const unsigned char* mask, const Grid& g, int x, int y, int z)
{
    auto at = [&](int i, int j, int k) {
        return mask[g.index(std::clamp(i, 0, g.nx - 1), std::clamp(j, 0, g.ny - 1),
                            std::clamp(k, 0, g.nz - 1))];
    };
    return at(x - 1, y, z) && at(x + 1, y, z) && at(x, y - 1, z) && at(x, y + 1, z) && at(x, y, z - 1) &&
           at(x, y, z + 1);
}

/// Any of the 26 neighbours outside.
bool touchesOutside(const unsigned char* mask, const Grid& g, int x, int y, int z)
{
    for (int k = -1; k <= 1; ++k)
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i)
                if ((i || j || k) && !inside(mask, g, x + i, y + j, z + k))
                    return true;
    return false;
}

/// Turns the near-surface distances into the field that is meshed: negative in the material,
/// positive outside and in the hollow. t is the wall in voxels.
void signAndWall(const unsigned char* mask, const float* distance, const Grid& g, float t, float* field)
{
#pragma omp parallel for num_threads(parallelThreads()) schedule(static)
    for (int z = 0; z < g.nz; ++z)
        for (int y = 0; y < g.ny; ++y)
            for (int x = 0; x < g.nx; ++x) {
                const std::size_t i = g.index(x, y, z);
                float& f = field[i];
                if (!mask[i]) {
                    if (!(f <= kNearReach))
                        f = kFar;
                    continue;
                }
                // Depth under the surface: exact next to the outside, the chamfer distance deeper
                // in and wherever the near-surface pass did not reach.
                float depth = faceNeighboursInside(mask, g, x, y, z) || !std::isfinite(f) ? distance[i] : f;
                depth = std::max(depth, kMinDepth);
                float value = -depth;
                if (depth > t / 2) {
                    // Mirrored at t/2: material down to depth t, hollow below.
                    value = depth - t;
                    // A hollow voxel next to an outside one, even across an edge or a corner, would
                    // join the hollow to the outside in the surface extraction: it stays material.
                    if (value > -kMinDepth && touchesOutside(mask, g, x, y, z))
                        value = -kMinDepth;
                }
                f = value;
            }
}

} // namespace

double hollowingVoxelSize(double reconstructionVoxel, double wall)
{
    return std::min(reconstructionVoxel, wall);
}

std::uint64_t hollowingMemory(const Eigen::Vector3d& extent, double voxelSize)
{
    constexpr std::uint64_t kTooMuch = std::numeric_limits<std::uint64_t>::max();
    if (!(voxelSize > 0.0) || !std::isfinite(voxelSize) || !extent.allFinite())
        return kTooMuch;
    // The mask's grid: margin plus the whole voxels of the extent, per axis.
    double voxels = 1.0;
    for (int d = 0; d < 3; ++d)
        voxels *= double(kMargin) + std::floor(std::max(extent[d], 0.0) / voxelSize);
    const double bytes = 9.0 * voxels; // mask 1, distance map 4, field 4
    return bytes < 1.8e19 ? std::uint64_t(bytes) : kTooMuch;
}

namespace {

Mesh* hollowUnguarded(Mesh* mesh, double wall, double reconstructionVoxel)
{
    if (!mesh || mesh->vertices.empty() || mesh->faces.empty())
        return nullptr;
    const double voxel = hollowingVoxelSize(reconstructionVoxel, wall);
    if (!(wall > 0.0) || !(voxel > 0.0) || !std::isfinite(wall) || !std::isfinite(voxel)) {
        LOG4CXX_ERROR(getLogger(),
                      "Cannot add a wall of " << wall << " mm on voxels of " << reconstructionVoxel << " mm");
        return nullptr;
    }

    mesh->updateBoundingBox();
    const Eigen::Vector3d c0 = mesh->center();
    mesh->centerAtOrigin(true);
    const Eigen::Vector3d c1 = mesh->center();

    // Allocations beyond the physical memory would not fail here (the system overcommits); the
    // system would start swapping or end the process instead.
    const std::uint64_t needed = hollowingMemory(mesh->bboxExtent, voxel);
    const std::uint64_t available = availablePhysicalMemory();
    if (available > 0 && needed > available) {
        LOG4CXX_INFO(getLogger(), "Hollowing needs " << needed / (1024 * 1024) << " MB, "
                                                     << available / (1024 * 1024) << " MB available");
        logOutOfMemory();
        return nullptr;
    }

    std::unique_ptr<VolumeMask> mask(computeVolumeMask(mesh, voxel, kMargin, kScanAxis, 0));
    if (!mask) {
        logOutOfMemory();
        return nullptr;
    }
    const Grid g{mask->width(), mask->height(), mask->slices()};
    const VoxelGrid voxelGrid = mask->grid();

    std::unique_ptr<TypedImage<float>> field(TypedImage<float>::create(TypeCode::Float, g.nx, g.ny, g.nz, 1));
    if (!field) {
        logOutOfMemory();
        return nullptr;
    }
    field->setSpacing(mask->spacing());
    std::fill_n(field->pixels(), std::size_t(field->elementCount()), std::numeric_limits<float>::infinity());
    nearSurfaceDistances(*mesh, voxelGrid, g, field->pixels());

    {
        std::unique_ptr<DistanceMap> distance(computeDistanceMap(mask.get(), true));
        if (!distance) {
            logOutOfMemory();
            return nullptr;
        }
        signAndWall(mask->pixels(), distance->pixels(), g, float(wall / voxel), field->pixels());
    }
    mask.reset();

    std::unique_ptr<Mesh> result(marchingCubes(field.get(), nullptr, 0.0f, false));
    field.reset();
    if (!result || result->faces.empty())
        return nullptr;

    // The extraction puts voxel (0, 0, 0) at the origin; the grid knows where it lies.
    for (Eigen::Vector3d& v : result->vertices)
        v += voxelGrid.origin;
    computeNormals(*result);
    result->updateBoundingBox();
    transferColors(mesh, result.get());

    // Back to where the input was before it was centred.
    for (Eigen::Vector3d& v : result->vertices)
        v += c0 - c1;
    result->updateBoundingBox();
    return result.release();
}

} // namespace

Mesh* hollowMesh(Mesh* mesh, double wall, double reconstructionVoxel)
{
    try {
        return hollowUnguarded(mesh, wall, reconstructionVoxel);
    } catch (const std::bad_alloc&) {
        logOutOfMemory();
        return nullptr;
    }
}

} // namespace Quendrix
