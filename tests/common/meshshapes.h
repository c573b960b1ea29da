#pragma once
// Small plain meshes for tests of mesh tools: a box, a sphere and a coloured grid.

#include "core/mesh.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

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

/// A closed sphere: an icosahedron subdivided `subdivisions` times (20 · 4^subdivisions triangles,
/// edges about 1.1 · radius / 2^subdivisions), vertices on the sphere, faces wound outward, box
/// stored. No normals or colours.
inline Quendrix::Mesh icosphere(const Eigen::Vector3d& center, double radius, int subdivisions)
{
    using Eigen::Vector3d;
    using Eigen::Vector3i;
    const double g = (1.0 + std::sqrt(5.0)) / 2.0;
    std::vector<Vector3d> unit = {Vector3d(-1, g, 0),  Vector3d(1, g, 0),   Vector3d(-1, -g, 0),
                                  Vector3d(1, -g, 0),  Vector3d(0, -1, g),  Vector3d(0, 1, g),
                                  Vector3d(0, -1, -g), Vector3d(0, 1, -g),  Vector3d(g, 0, -1),
                                  Vector3d(g, 0, 1),   Vector3d(-g, 0, -1), Vector3d(-g, 0, 1)};
    for (Vector3d& p : unit)
        p.normalize();
    std::vector<Vector3i> faces = {
        Vector3i(0, 11, 5), Vector3i(0, 5, 1),  Vector3i(0, 1, 7),   Vector3i(0, 7, 10), Vector3i(0, 10, 11),
        Vector3i(1, 5, 9),  Vector3i(5, 11, 4), Vector3i(11, 10, 2), Vector3i(10, 7, 6), Vector3i(7, 1, 8),
        Vector3i(3, 9, 4),  Vector3i(3, 4, 2),  Vector3i(3, 2, 6),   Vector3i(3, 6, 8),  Vector3i(3, 8, 9),
        Vector3i(4, 9, 5),  Vector3i(2, 4, 11), Vector3i(6, 2, 10),  Vector3i(8, 6, 7),  Vector3i(9, 8, 1)};
    for (int level = 0; level < subdivisions; ++level) {
        std::map<std::pair<int, int>, int> middles;
        auto middle = [&](int a, int b) {
            const auto key = std::minmax(a, b);
            auto it = middles.find(key);
            if (it != middles.end())
                return it->second;
            unit.push_back((unit[size_t(a)] + unit[size_t(b)]).normalized());
            return middles[key] = int(unit.size()) - 1;
        };
        std::vector<Vector3i> finer;
        for (const Vector3i& f : faces) {
            const int ab = middle(f[0], f[1]), bc = middle(f[1], f[2]), ca = middle(f[2], f[0]);
            finer.insert(finer.end(), {Vector3i(f[0], ab, ca), Vector3i(f[1], bc, ab), Vector3i(f[2], ca, bc),
                                       Vector3i(ab, bc, ca)});
        }
        faces.swap(finer);
    }
    Quendrix::Mesh m;
    for (const Vector3d& p : unit)
        m.vertices.push_back(center + radius * p);
    m.faces = faces;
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

} // namespace QxTest
