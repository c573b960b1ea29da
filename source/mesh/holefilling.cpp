#include "mesh/holefilling.h"

#include "core/mesh.h"
#include "mesh/colortransfer.h"
#include "mesh/meshnormals.h"

#include <omp.h>

#include <algorithm>
#include <memory>

namespace Quendrix {

int holeFillingDepth(const Eigen::Vector3i& volumeResolution)
{
    const long long largest = volumeResolution.maxCoeff();
    int depth = 0;
    while (depth < 12 && (1LL << depth) < largest)
        ++depth;
    return std::clamp(depth, 5, 12);
}

PoissonReconstruction::Options holeFillingOptions(const Eigen::Vector3i& volumeResolution)
{
    const int depth = holeFillingDepth(volumeResolution);
    PoissonReconstruction::Options o;
    o.depth = depth;
    o.solverDivide = depth;
    o.isoDivide = depth;
    o.kernelDepth = -1;
    o.adaptiveExp = 1;
    o.minIters = 24;
    o.iters = -1;
    o.voxelDepth = -1;
    o.minDepth = 5;
    o.maxSolveDepth = -1;
    o.boundary = -1;
    o.threads = omp_get_num_procs();
    o.samplesPerNode = 1.0f;
    o.scale = 1.1f;
    o.accuracy = 0.001f;
    o.pointWeight = 4.0f;
    o.showResidual = false;
    o.confidence = false;
    o.density = false;
    return o;
}

Mesh* fillHoles(const Mesh* mesh, const PoissonReconstruction::Options& options)
{
    if (!mesh)
        return nullptr;

    // The solver needs an oriented point per vertex; a mesh that lost its normals gets them here.
    const std::vector<Eigen::Vector3d>* normals = &mesh->normals;
    Mesh oriented;
    if (mesh->normals.size() != mesh->vertices.size()) {
        oriented.vertices = mesh->vertices;
        oriented.faces = mesh->faces;
        computeNormals(oriented);
        normals = &oriented.normals;
    }

    std::unique_ptr<Mesh> result(PoissonReconstruction::run(mesh->vertices, *normals, options));
    if (!result)
        return nullptr;
    computeNormals(*result);
    transferColors(mesh, result.get());
    result->updateBoundingBox();
    return result.release();
}

} // namespace Quendrix
