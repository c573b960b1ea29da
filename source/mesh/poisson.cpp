#include "mesh/poisson.h"

#include "core/logging.h"
#include "core/mesh.h"
#include "core/parallelthreads.h"
#include "mesh/boxclosure.h"
#include "mesh/manifoldrepair.h"
#include "mesh/poissonprocess.h"
#include "mesh/poissonsolver.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace Quendrix {

namespace {

// Deeper trees than this need more memory than a desktop has; the solver would only fail late.
const int deepestDepth = 14;

std::mutex& solverMutex()
{
    static std::mutex mutex;
    return mutex;
}

/// The points outline no surface: the mesh's doing, not a failure of the solver.
struct NoSurface : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

Mesh* runPipeline(const std::vector<Eigen::Vector3d>& points, const std::vector<Eigen::Vector3d>& normals,
                  const PoissonReconstruction::Options& options)
{
    const int kernelDepth = options.kernelDepth == -1 ? options.depth - 2 : options.kernelDepth;
    if (options.depth < kernelDepth) {
        LOG4CXX_ERROR(getLogger(), "kernelDepth can't be greater than depth");
        return nullptr;
    }
    if (options.depth < 1 || options.depth > deepestDepth)
        throw std::invalid_argument("octree depth out of range");

    // Points the solver cannot place are left out rather than handed on.
    PoissonRequest request;
    request.depth = options.depth;
    request.scale = options.scale;
    // Beside other work, a thread per processor would spend the fill waiting for its partners' turns.
    request.threads = longJobThreads(
        options.threads > 0 ? options.threads : std::max(1, int(std::thread::hardware_concurrency())));
    LOG4CXX_INFO(getLogger(), "The Poisson solver runs on " << request.threads << " threads");
    const size_t count = std::min(points.size(), normals.size());
    request.points.reserve(count);
    request.normals.reserve(count);
    PoissonReconstruction::MyPointStream stream(&points, &normals);
    stream.reset();
    float p[3], n[3];
    while (stream.nextPoint(p, n)) {
        const Eigen::Vector3d position(p[0], p[1], p[2]);
        const Eigen::Vector3d normal(n[0], n[1], n[2]);
        if (!position.allFinite() || !normal.allFinite())
            continue;
        request.points.push_back(position);
        request.normals.push_back(normal);
    }
    if (request.points.empty())
        throw NoSurface("no points");
    const PoissonSurface surface = solveSurface(request, solverRoutes());

    std::unique_ptr<Mesh> mesh(new Mesh);
    mesh->vertices = surface.vertices;
    mesh->faces.reserve(surface.triangles.size());
    const int vertexCount = int(mesh->vertices.size());
    for (const Eigen::Vector3i& t : surface.triangles) {
        if ((t.array() < 0).any() || (t.array() >= vertexCount).any())
            throw std::runtime_error("triangle index out of range");
        mesh->faces.push_back(t);
    }

    // The extraction pinches the surface where two sheets meet at an edge; paired up again, every
    // face reaches the half-edge form instead of leaving a hole where it is refused.
    const ManifoldRepair repair = repairNonManifold(*mesh);
    if (repair.removedFaces || repair.splitEdges || repair.addedVertices || repair.remainingEdges)
        LOG4CXX_INFO(getLogger(), "Poisson surface repaired: "
                                      << repair.removedFaces << " faces removed, " << repair.splitEdges
                                      << " pinched edges split, " << repair.addedVertices
                                      << " vertices copied, " << repair.remainingEdges << " edges left");
    // This solver runs on to the walls of its cube where the surface encloses no volume; with the
    // indicator held at zero beyond them, the surface closes inside the cube instead. Where it
    // closes at a side it does not run out on, a couple of cells below the surface: a thinner
    // solid would not read back as itself.
    Eigen::Vector3d lo = request.points[0], hi = lo;
    for (const Eigen::Vector3d& p : request.points) {
        lo = lo.cwiseMin(p);
        hi = hi.cwiseMax(p);
    }
    const Eigen::Vector3d half = Eigen::Vector3d::Constant(options.scale * (hi - lo).maxCoeff() / 2);
    const double cell = 2 * half.x() / double(1 << options.depth);
    if (options.boundary < 0 &&
        !closeAtBoundingBox(*mesh, 2 * cell, (lo + hi) / 2 - half, (lo + hi) / 2 + half))
        LOG4CXX_WARN(getLogger(), "The Poisson surface could not be closed at the walls of its cube");
    // Points that outline no surface (on one line, or without usable normals) give nothing.
    if (mesh->faces.empty())
        throw NoSurface("no surface");
    mesh->updateBoundingBox();
    return mesh.release();
}

} // namespace

bool PoissonReconstruction::MyPointStream::nextPoint(float (&position)[3], float (&normal)[3])
{
    if (!m_points || !m_normals || size_t(m_current) >= m_points->size() ||
        size_t(m_current) >= m_normals->size())
        return false;
    const Eigen::Vector3d& p = (*m_points)[size_t(m_current)];
    const Eigen::Vector3d& n = (*m_normals)[size_t(m_current)];
    for (int c = 0; c < 3; ++c) {
        position[c] = float(p[c]);
        normal[c] = float(n[c]);
    }
    ++m_current;
    return true;
}

Mesh* PoissonReconstruction::run(const std::vector<Eigen::Vector3d>& points,
                                 const std::vector<Eigen::Vector3d>& normals, const Options& options,
                                 std::string* solverFailure)
{
    if (solverFailure)
        solverFailure->clear();
    std::string failure;
    try {
        std::lock_guard<std::mutex> lock(solverMutex());
        return options.density ? runPipelineA(points, normals, options)
                               : runPipelineB(points, normals, options);
    } catch (const NoSurface&) {
    } catch (const std::bad_alloc&) {
        failure = "out of memory";
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown failure";
    }
    LOG4CXX_ERROR(getLogger(), "Error in Poisson Reconstruction");
    if (solverFailure)
        *solverFailure = failure;
    return nullptr;
}

Mesh* PoissonReconstruction::runPipelineA(const std::vector<Eigen::Vector3d>& points,
                                          const std::vector<Eigen::Vector3d>& normals, const Options& options)
{
    return runPipeline(points, normals, options);
}

Mesh* PoissonReconstruction::runPipelineB(const std::vector<Eigen::Vector3d>& points,
                                          const std::vector<Eigen::Vector3d>& normals, const Options& options)
{
    return runPipeline(points, normals, options);
}

} // namespace Quendrix
