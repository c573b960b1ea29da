/*
 * Holds the arithmetic behind the mesh tools, free of any state: each function works only on its
 * arguments. Model coordinates are in millimetres while socket sizes are in centimetres, so
 * factors of 10 mark the crossings between them.
 */
#include "mesh/meshtools.h"

#include "core/mesh.h"
#include "core/parallelthreads.h"

#include <algorithm>
#include <cmath>

namespace Quendrix {

DecimationEdges decimationEdges(int maxEdgeLength)
{
    const double v = double(maxEdgeLength);
    // A length of 5 gives 1 and 5, and 0 gives 0 and 1. Only 1 makes both limits equal, and the
    // next step turns that into 1 and 2.
    DecimationEdges edges{std::min(v, 1.0), std::max(v, 1.0)};
    if (edges.minEdge == edges.maxEdge)
        edges.maxEdge = edges.minEdge + 1.0;
    return edges;
}

double adjustColorChannel(double c, double brightness, double contrast, double gamma)
{
    // The small addend keeps the logarithm finite for a channel of 0.
    if (gamma != 1.0)
        c = std::exp(std::log(c + 1e-10) * gamma);
    // With contrast 2 and brightness 0.1, a channel of 0.75 becomes 0.25 * 2 + 0.5 + 0.1 = 1.1 and
    // is clamped to 1.
    c = (c - 0.5) * contrast + 0.5 + brightness;
    if (c > 1.0)
        return 1.0;
    // Also catches a value that is not a number.
    if (!(c > 0.0))
        return 0.0;
    return c;
}

void bakeColorAdjustment(Mesh& mesh, double brightness, double contrast, double gamma)
{
    const long n = long(mesh.colors.size());
#pragma omp parallel for num_threads(parallelThreads()) schedule(static)
    for (long i = 0; i < n; ++i) {
        Eigen::Vector3d& color = mesh.colors[size_t(i)];
        // One negative channel exempts the whole colour; the clamp would otherwise raise it to 0
        // and erase the mark.
        if ((color.array() < 0.0).any())
            continue;
        for (int k = 0; k < 3; ++k)
            color[k] = adjustColorChannel(color[k], brightness, contrast, gamma);
    }
}

Eigen::Vector2d socketDefaultSize(const Eigen::Vector3d& extent)
{
    return Eigen::Vector2d(std::max(extent.x(), extent.z()) * 1.2 / 10.0, extent.y() * 0.025 / 10.0);
}

Mesh* createSocketMesh(const Eigen::Vector3d& modelCenter, double modelHeight, double diameterCm,
                       double heightCm, const Eigen::Vector3d* color)
{
    // For a height of 1700 mm the centre lies 858.5 mm below the model's. A socket 42.5 mm high
    // then starts at 837.25 mm, 12.75 mm above the model's base at 850 mm.
    const Eigen::Vector3d center(modelCenter.x(), modelCenter.y() + modelHeight * 1.01 * 0.5,
                                 modelCenter.z());
    Mesh* socket = createCylinderMesh(center, Eigen::Vector3d::UnitY(), diameterCm * 10.0 * 0.5,
                                      heightCm * 10.0, 80, color);
    if (socket)
        socket->updateBoundingBox();
    return socket;
}

} // namespace Quendrix
