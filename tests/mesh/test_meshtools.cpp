// The widget-free parts of the panel's tools: the decimation's edge limits and the colour
// adjustment baked into a mesh.
#include "mesh/meshtools.h"

#include "core/mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Quendrix;
using Eigen::Vector3d;

TEST(MeshTools, DecimationEdgeLimitsNeverCoincide)
{
    struct Case
    {
        int maxEdgeLength;
        double minEdge, maxEdge;
    };
    for (const Case& c : {Case{1, 1, 2}, Case{2, 1, 2}, Case{15, 1, 15}, Case{100, 1, 100}}) {
        const DecimationEdges edges = decimationEdges(c.maxEdgeLength);
        EXPECT_EQ(edges.minEdge, c.minEdge) << c.maxEdgeLength;
        EXPECT_EQ(edges.maxEdge, c.maxEdge) << c.maxEdgeLength;
    }
}

TEST(MeshTools, BakingAdjustsEveryObservedColourAndKeepsTheUnobservedMark)
{
    Mesh mesh;
    mesh.colors = {Vector3d(0.5, 0.95, 0.0), Vector3d(-1, -1, -1),
                   Vector3d(std::numeric_limits<double>::quiet_NaN(), 0.2, 1.0)};
    bakeColorAdjustment(mesh, 0.1, 1.0, 2.0);
    EXPECT_NEAR(mesh.colors[0].x(), 0.35, 1e-9);
    EXPECT_EQ(mesh.colors[0].y(), 1.0);         // 0.9025 + 0.1 clips
    EXPECT_NEAR(mesh.colors[0].z(), 0.1, 1e-9); // 0 stays 0 under the power
    EXPECT_EQ(mesh.colors[1], Vector3d(-1, -1, -1));
    // A channel that is not a number becomes black, never a number outside 0..1.
    EXPECT_EQ(mesh.colors[2].x(), 0.0);
    EXPECT_NEAR(mesh.colors[2].y(), 0.14, 1e-9);
    EXPECT_EQ(mesh.colors[2].z(), 1.0);
}
