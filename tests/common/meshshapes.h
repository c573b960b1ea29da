#pragma once
// Small plain meshes for tests of mesh tools: a box and a coloured grid.

#include "core/mesh.h"

#include <Eigen/Core>

namespace QxTest {

/// A closed 12-triangle box between lo and hi, faces wound outward, with its box stored. Every face
/// is split along the diagonal through its lowest corner. No normals or colours.
inline Quendrix::Mesh boxMesh(const Eigen::Vector3d& lo, const Eigen::Vector3d& hi)
{
    using Eigen::Vector3i;
    Quendrix::Mesh m;
    for (int i = 0; i < 8; ++i)
        m.vertices.emplace_back(i & 1 ? hi.x() : lo.x(), i & 2 ? hi.y() : lo.y(), i & 4 ? hi.z() : lo.z());
    m.faces = {Vector3i(0, 2, 3), Vector3i(0, 3, 1), Vector3i(4, 5, 7), Vector3i(4, 7, 6),
               Vector3i(0, 1, 5), Vector3i(0, 5, 4), Vector3i(2, 6, 7), Vector3i(2, 7, 3),
               Vector3i(0, 4, 6), Vector3i(0, 6, 2), Vector3i(1, 3, 7), Vector3i(1, 7, 5)};
    m.updateBoundingBox();
    return m;
}

/// An open n × n grid of vertices, spacing 1 mm, gently curved in z, two triangles per cell, with one
/// colour per vertex that differs between neighbours (colour triples equal to the faces).
inline Quendrix::Mesh coloredGrid(int n)
{
    Quendrix::Mesh m;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            m.vertices.emplace_back(x, y, 0.1 * x * y);
            m.colors.emplace_back(double(x) / n, double(y) / n, double((x + y) % 3) / 2);
        }
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x) {
            const int i = y * n + x;
            m.faces.emplace_back(i, i + 1, i + n + 1);
            m.faces.emplace_back(i, i + n + 1, i + n);
        }
    m.colorIndices = m.faces;
    m.updateBoundingBox();
    return m;
}

}  // namespace QxTest
