#include "mesh/holefilling.h"

#include "core/mesh.h"
#include "mesh/colortransfer.h"
#include "mesh/meshnormals.h"
#include "mesh/surfacetopology.h"

#include <Eigen/Geometry>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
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

namespace {

// The most points the faces add: a few per vertex, and at least what a surface of a few million
// faces at the solver's cell size would have.
const double facePointsPerVertex = 4;
const double facePointsAtLeast = 2e6;

/// The solver sees the surface only where it has points. A face much larger than the solver's
/// finest cell, such as the flat patches that close a surface at the walls of its cube, is given
/// points of its own about half a cell apart, with its normal; else the solver takes it for a hole.
/// A cell apart is too sparse: a scan closed at the walls and filled again bulged out there by up
/// to two cells.
void addFacePoints(const Mesh& mesh, const PoissonReconstruction::Options& options,
                   std::vector<Eigen::Vector3d>& points, std::vector<Eigen::Vector3d>& normals)
{
    if (mesh.vertices.empty())
        return;
    Eigen::Vector3d lo = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity()), hi = -lo;
    double area = 0;
    for (const Eigen::Vector3i& f : mesh.faces)
        for (int k = 0; k < 3; ++k) {
            lo = lo.cwiseMin(mesh.vertices[size_t(f[k])]);
            hi = hi.cwiseMax(mesh.vertices[size_t(f[k])]);
        }
    double spacing = options.scale * (hi - lo).maxCoeff() / double(1 << std::clamp(options.depth, 1, 20)) / 2;
    if (!(spacing > 0) || !std::isfinite(spacing))
        return;
    // A lattice a spacing apart in each face's plane, along its longest side: about one point per
    // spacing squared of area, none in faces thinner than half a spacing.
    struct Lattice
    {
        Eigen::Vector3d origin, along, across, normal;
        double length, height, apex; // apex: where the far corner lies along the longest side
    };
    auto lattice = [&](const Eigen::Vector3i& f, Lattice& l) {
        int k = 0;
        double longest = -1;
        for (int i = 0; i < 3; ++i) {
            const double length =
                (mesh.vertices[size_t(f[(i + 1) % 3])] - mesh.vertices[size_t(f[i])]).norm();
            if (length > longest) {
                longest = length;
                k = i;
            }
        }
        const Eigen::Vector3d &a = mesh.vertices[size_t(f[k])], &b = mesh.vertices[size_t(f[(k + 1) % 3])],
                              &c = mesh.vertices[size_t(f[(k + 2) % 3])];
        l.normal = (b - a).cross(c - a);
        if (!(longest > 0) || !l.normal.allFinite() || !(l.normal.norm() > 0))
            return false;
        l.normal.normalize();
        l.origin = a;
        l.length = longest;
        l.along = (b - a) / longest;
        l.across = l.normal.cross(l.along);
        l.height = (c - a).dot(l.across);
        l.apex = (c - a).dot(l.along);
        return l.height > 0;
    };
    for (const Eigen::Vector3i& f : mesh.faces) {
        Lattice l;
        if (lattice(f, l))
            area += l.length * l.height / 2;
    }
    // Bounded: spaced wider where the faces would ask for more points than allowed.
    const double allowed = std::max(facePointsPerVertex * double(mesh.vertices.size()), facePointsAtLeast);
    if (area / (spacing * spacing) > allowed)
        spacing = std::sqrt(area / allowed);
    for (const Eigen::Vector3i& f : mesh.faces) {
        Lattice l;
        if (!lattice(f, l) || l.length < 2 * spacing || l.height < spacing)
            continue;
        for (double y = spacing / 2; y < l.height; y += spacing) {
            // The face's width at this height, from the side through the first corner to the side
            // through the second.
            const double x0 = l.apex * y / l.height, x1 = l.length + (l.apex - l.length) * y / l.height;
            for (double x = x0 + spacing / 2; x < x1; x += spacing) {
                points.push_back(l.origin + x * l.along + y * l.across);
                normals.push_back(l.normal);
            }
        }
    }
}

bool everyEdgeClosed(const std::vector<Eigen::Vector3i>& faces)
{
    const std::vector<EdgeUse> uses = edgeUses(faces);
    bool closed = !faces.empty();
    forEachEdge(uses, [&](size_t first, size_t last) {
        closed = closed && last - first == 2 && uses[first].direction != uses[first + 1].direction;
    });
    return closed;
}

} // namespace

Mesh* fillHoles(const Mesh* mesh, const PoissonReconstruction::Options& options, bool* closed,
                std::string* solverFailure)
{
    if (closed)
        *closed = false;
    if (solverFailure)
        solverFailure->clear();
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

    std::vector<Eigen::Vector3d> points = mesh->vertices, pointNormals = *normals;
    pointNormals.resize(points.size(), Eigen::Vector3d::Zero());
    addFacePoints(*mesh, options, points, pointNormals);

    std::unique_ptr<Mesh> result(PoissonReconstruction::run(points, pointNormals, options, solverFailure));
    if (!result)
        return nullptr;
    computeNormals(*result);
    transferColors(mesh, result.get());
    result->updateBoundingBox();
    if (closed)
        *closed = everyEdgeClosed(result->faces);
    return result.release();
}

} // namespace Quendrix
