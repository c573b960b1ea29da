#include "mesh/colortransfer.h"

#include "core/logging.h"
#include "core/mesh.h"
#include "core/parallelthreads.h"

#include <nanoflann.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <vector>

namespace Quendrix {

namespace {

constexpr size_t kNeighbours = 3;
constexpr size_t kLeafSize = 10;

/// The old vertices as the k-d tree reads them: float triples.
struct PointCloud
{
    std::vector<float> xyz;

    size_t kdtree_get_point_count() const { return xyz.size() / 3; }
    float kdtree_get_pt(size_t index, size_t dim) const { return xyz[3 * index + dim]; }
    template <class Box> bool kdtree_get_bbox(Box&) const { return false; }
};

using KdTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, PointCloud>,
                                                   PointCloud, 3, uint32_t>;

bool isFinite(const Eigen::Vector3d& p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z());
}

std::vector<Eigen::Vector3d> blendedColors(const Mesh& oldMesh, const Mesh& newMesh)
{
    // Points that are not finite stay out of the tree: they would upset its splits.
    PointCloud cloud;
    std::vector<uint32_t> oldIndex;
    cloud.xyz.reserve(3 * oldMesh.vertices.size());
    oldIndex.reserve(oldMesh.vertices.size());
    for (size_t i = 0; i < oldMesh.vertices.size(); ++i) {
        const Eigen::Vector3d& p = oldMesh.vertices[i];
        if (!isFinite(p))
            continue;
        cloud.xyz.insert(cloud.xyz.end(), {float(p.x()), float(p.y()), float(p.z())});
        oldIndex.push_back(uint32_t(i));
    }

    const Eigen::Vector3d unset(-1.0, -1.0, -1.0);
    std::vector<Eigen::Vector3d> colors(newMesh.vertices.size(), unset);
    if (oldIndex.empty())
        return colors;

    const KdTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(kLeafSize));
    // An old mesh of one or two vertices offers fewer neighbours; only those found are blended.
    const size_t k = std::min(kNeighbours, oldIndex.size());
    const long long count = static_cast<long long>(newMesh.vertices.size());
    std::atomic<bool> failed{false};
    // The tree is only read here, so every thread searches it directly.
#pragma omp parallel for num_threads(parallelThreads()) schedule(static)
    for (long long i = 0; i < count; ++i) {
        try {
            const Eigen::Vector3d& v = newMesh.vertices[size_t(i)];
            if (!isFinite(v))
                continue;
            const float query[3] = {float(v.x()), float(v.y()), float(v.z())};
            uint32_t found[kNeighbours];
            float squaredDistance[kNeighbours];
            const size_t n = tree.knnSearch(query, k, found, squaredDistance);
            Eigen::Vector3d sum = Eigen::Vector3d::Zero();
            double weightSum = 0.0;
            for (size_t j = 0; j < n; ++j) {
                const Eigen::Vector3d& color = oldMesh.colors[oldIndex[found[j]]];
                // The unobserved marker is no colour: such a neighbour does not vote, and a
                // vertex among unobserved ones only stays unobserved.
                if (color == unset)
                    continue;
                const float w = 1.0f / (1e-10f + squaredDistance[j]);
                sum += double(w) * color;
                weightSum += double(w);
            }
            if (std::isfinite(weightSum) && weightSum > 0.0)
                colors[size_t(i)] = sum / weightSum;
        } catch (...) {
            failed = true;
        }
    }
    if (failed)
        throw std::runtime_error("nearest-neighbour search failed");
    return colors;
}

} // namespace

void transferColors(const Mesh* oldMesh, Mesh* newMesh)
{
    if (!oldMesh || !newMesh)
        return;
    // Colours are read by vertex index: a list of another length is no per-vertex colour.
    if (oldMesh->vertices.empty() || oldMesh->colors.size() != oldMesh->vertices.size())
        return;
    try {
        std::vector<Eigen::Vector3d> colors = blendedColors(*oldMesh, *newMesh);
        std::vector<Eigen::Vector3i> colorIndices = newMesh->faces;
        newMesh->colors.swap(colors);
        newMesh->colorIndices.swap(colorIndices);
    } catch (const std::exception&) {
        // No colours rather than partial ones.
        newMesh->colors.clear();
        newMesh->colorIndices.clear();
        LOG4CXX_ERROR(getLogger(), "Could not assign colors to closed mesh");
    }
}

} // namespace Quendrix
