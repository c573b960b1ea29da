// Smoothing: positions, normals and colours of the smoothed copy.

#include "core/mesh.h"
#include "mesh/smoothing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using Eigen::Vector3d;
using Eigen::Vector3i;
using Quendrix::Mesh;

namespace {

/// A 15 x 15 vertex grid (spacing 2 mm) with heights alternating +-0.3 mm and a colour ramp.
Mesh bumpyGrid()
{
    // Vertices run row by row, so vertex (i, j) has index j * n + i, and x and y span 0 to 28 mm.
    const int n = 15;
    Mesh m;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            m.vertices.push_back(Vector3d(2.0 * i, 2.0 * j, (i + j) % 2 ? 0.3 : -0.3));
            m.colors.push_back(Vector3d(i / double(n), j / double(n), 0.37));
        }
    }
    for (int j = 0; j + 1 < n; ++j) {
        for (int i = 0; i + 1 < n; ++i) {
            // a is the cell's lowest corner and a + n the vertex one row up. Both triangles share
            // the diagonal from a to a + n + 1 and run counter-clockwise seen from +z.
            const int a = j * n + i;
            m.faces.push_back(Vector3i(a, a + 1, a + n + 1));
            m.faces.push_back(Vector3i(a, a + n + 1, a + n));
        }
    }
    m.colorIndices = m.faces;
    m.updateBoundingBox();
    return m;
}

// Sums the squared heights of vertices strictly between 2.5 and 25.5 mm in x and y. On the input
// grid this keeps 4 to 24 mm, 11 x 11 vertices at 0.09 each, about 10.89; the two outermost rows
// on each side stay out.
double interiorRoughness(const Mesh& m)
{
    double sum = 0;
    for (const Vector3d& p : m.vertices)
        if (p.x() > 2.5 && p.x() < 25.5 && p.y() > 2.5 && p.y() < 25.5)
            sum += p.z() * p.z();
    return sum;
}

} // namespace

TEST(Smoothing, KeepsTopologyAndColours)
{
    for (int iterations : {0, 5}) {
        SCOPED_TRACE(iterations);
        Mesh input = bumpyGrid();
        const Mesh before = input;
        std::unique_ptr<Mesh> out(Quendrix::smoothMeshTask(&input, iterations));
        ASSERT_TRUE(out);
        ASSERT_EQ(out->vertices.size(), input.vertices.size());
        EXPECT_EQ(out->faces, input.faces);
        EXPECT_EQ(out->colorIndices, out->faces);
        EXPECT_EQ(out->normalIndices, out->faces);
        ASSERT_EQ(out->colors.size(), input.colors.size());
        // Blue, for example, is 0.37 * 255 = 94.35 and is expected back as 94 / 255.
        for (size_t v = 0; v < input.colors.size(); ++v) {
            // Colours come back in steps of 1/255, truncated.
            const Eigen::Vector3d expected = (input.colors[v] * 255.0).array().floor() / 255.0;
            EXPECT_TRUE(out->colors[v].isApprox(expected, 1e-12)) << v;
        }
        for (const Vector3d& n : out->normals)
            EXPECT_NEAR(n.norm(), 1.0, 1e-5);
        // The task takes a non-const pointer, so the copy made before the call shows whether the
        // input moved.
        EXPECT_EQ(input.vertices, before.vertices);

        if (iterations == 0) {
            for (size_t v = 0; v < input.vertices.size(); ++v)
                EXPECT_TRUE(out->vertices[v].isApprox(input.vertices[v], 1e-6)) << v;
        } else {
            // Of the input's 10.89, less than about 5.45 may remain after five iterations.
            EXPECT_LT(interiorRoughness(*out), 0.5 * interiorRoughness(input));
            for (size_t v = 0; v < input.vertices.size(); ++v)
                EXPECT_LT((out->vertices[v] - input.vertices[v]).norm(), 1.0 + 1e-4) << v;
        }
    }
}

TEST(Smoothing, NullInputs)
{
    EXPECT_EQ(Quendrix::smoothTriMesh(nullptr, 3), nullptr);
    EXPECT_EQ(Quendrix::smoothMeshTask(nullptr, 3), nullptr);
}
