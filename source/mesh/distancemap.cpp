/*
 * Approximates each voxel's distance to the nearest source voxel with two sweeps over one buffer.
 * Sources start at 0 and the rest at a huge value. The forward sweep pulls distances from
 * neighbours already visited, then the backward sweep lowers them from the mirrored neighbours, so
 * it has to run second, on the forward result.
 */
#include "mesh/distancemap.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <vector>

namespace Quendrix {

DistanceMap::DistanceMap(int nx, int ny, int nz, const VoxelGrid& grid)
    : TypedImage<float>(TypeCode::Float, nx, ny, nz, 1), m_grid(grid)
{
    setSpacing(Eigen::Vector3d::Constant(grid.voxelSize));
}

namespace {

const float farAway = 1e10f;

struct Neighbour
{
    int dx, dy, dz;
    float weight;
};

/// The 13 neighbours visited before a voxel in the order k, j, i; the backward pass mirrors them.
std::vector<Neighbour> forwardNeighbours()
{
    const float weights[4] = {0.0f, 0.9016f, 1.289f, 1.615f};
    std::vector<Neighbour> result;
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const bool before = dz < 0 || (dz == 0 && (dy < 0 || (dy == 0 && dx < 0)));
                // The count of non-zero offsets picks the weight: (-1, 0, 1) sums to 2, an edge
                // neighbour, giving 1.289.
                if (before)
                    result.push_back({dx, dy, dz, weights[std::abs(dx) + std::abs(dy) + std::abs(dz)]});
            }
    return result;
}

} // namespace

DistanceMap* computeDistanceMap(const TypedImage<unsigned char>* mask, bool fromOutside)
{
    if (!mask || mask->channels() != 1 || !mask->pixels())
        return nullptr;
    const int nx = mask->width(), ny = mask->height(), nz = mask->slices();

    VoxelGrid grid;
    if (const VolumeMask* volumeMask = dynamic_cast<const VolumeMask*>(mask))
        grid = volumeMask->grid();
    else
        grid.voxelSize = mask->spacing().x();

    DistanceMap* map = nullptr;
    try {
        map = new DistanceMap(nx, ny, nz, grid);
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    }
    // Replaces the uniform spacing set by the constructor, so unequal mask spacings survive;
    // distances still count voxels.
    map->setSpacing(mask->spacing());

    const unsigned char* in = mask->pixels();
    float* out = map->pixels();
    // Widening before multiplying keeps large volumes from overflowing int.
    const size_t count = size_t(nx) * size_t(ny) * size_t(nz);
    std::vector<bool> source(count);
    for (size_t n = 0; n < count; ++n) {
        source[n] = fromOutside ? in[n] == 0 : in[n] != 0;
        out[n] = source[n] ? 0.0f : farAway;
    }

    const std::vector<Neighbour> forward = forwardNeighbours();
    auto relax = [&](int i, int j, int k, int sign, float value) {
        for (const Neighbour& nb : forward) {
            const int x = i + sign * nb.dx, y = j + sign * nb.dy, z = k + sign * nb.dz;
            if (x < 0 || y < 0 || z < 0 || x >= nx || y >= ny || z >= nz)
                continue;
            // The minimum never exceeds the starting value, so voxels without a reachable source
            // stay at exactly farAway.
            value = std::min(value, out[(size_t(z) * ny + y) * nx + x] + nb.weight);
        }
        return value;
    };

    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const size_t n = (size_t(k) * ny + j) * nx + i;
                if (!source[n])
                    out[n] = relax(i, j, k, 1, farAway);
            }
    // In a row of five with its source at i = 2, the forward sweep leaves 1e10, 1e10, 0, 0.9016,
    // 1.8032; this one fills i = 1 with 0.9016, then i = 0 with 1.8032.
    for (int k = nz - 1; k >= 0; --k)
        for (int j = ny - 1; j >= 0; --j)
            for (int i = nx - 1; i >= 0; --i) {
                const size_t n = (size_t(k) * ny + j) * nx + i;
                // Starting from out[n] keeps a shorter forward distance, and sources stay 0
                // because the weights are positive.
                out[n] = relax(i, j, k, -1, out[n]);
            }
    return map;
}

} // namespace Quendrix
