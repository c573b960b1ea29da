#pragma once
// Small plain meshes for tests of mesh tools: a box, a sphere, a coloured grid, sheets of quads and
// unions of cubes; the volume a closed mesh encloses.

#include "core/mesh.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <set>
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

/// A sheet of quads through at(i, j) for i < columns (closed around when wrapped, else up to
/// columns) and j up to rows, each cell split along the diagonal from (i, j) to (i + 1, j + 1), or
/// from (i + 1, j) to (i, j + 1) when antiDiagonal. Faces turn counter-clockwise in (i, j), the
/// other way when flipped.
inline Quendrix::Mesh gridSheet(int columns, int rows, bool wrapped, bool flipped, bool antiDiagonal,
                                const std::function<Eigen::Vector3d(int, int)>& at)
{
    const int across = wrapped ? columns : columns + 1;
    Quendrix::Mesh m;
    for (int j = 0; j <= rows; ++j)
        for (int i = 0; i < across; ++i)
            m.vertices.push_back(at(i, j));
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) {
            const int p = j * across + i, q = j * across + (i + 1) % across, r = p + across, s = q + across;
            if (antiDiagonal) {
                m.faces.emplace_back(p, q, r);
                m.faces.emplace_back(q, s, r);
            } else {
                m.faces.emplace_back(p, q, s);
                m.faces.emplace_back(p, s, r);
            }
        }
    if (flipped)
        for (Eigen::Vector3i& f : m.faces)
            std::swap(f[1], f[2]);
    m.updateBoundingBox();
    return m;
}

/// The surface of a union of unit cubes, the cells given by their lowest corners: every cell face
/// that no other cell covers, wound outward, two triangles per square, on welded lattice vertices
/// (so cells that share only an edge or a corner pinch the surface there). A diagonalSeed of 0
/// splits every square along the diagonal through its lowest corner; any other value picks each
/// square's diagonal from the seed. Box stored; no normals or colours.
inline Quendrix::Mesh voxelUnion(const std::vector<Eigen::Vector3i>& cells, unsigned diagonalSeed = 0)
{
    using Eigen::Vector3i;
    const auto key = [](const Vector3i& p) { return std::array<int, 3>{p.x(), p.y(), p.z()}; };
    std::set<std::array<int, 3>> filled;
    for (const Vector3i& c : cells)
        filled.insert(key(c));
    Quendrix::Mesh m;
    std::map<std::array<int, 3>, int> vertexAt;
    const auto vertex = [&](const Vector3i& p) {
        const auto it = vertexAt.emplace(key(p), int(m.vertices.size()));
        if (it.second)
            m.vertices.emplace_back(p.x(), p.y(), p.z());
        return it.first->second;
    };
    for (const std::array<int, 3>& c : filled) {
        const Vector3i cell(c[0], c[1], c[2]);
        for (int axis = 0; axis < 3; ++axis)
            for (int side = 0; side < 2; ++side) {
                const Vector3i out = (side ? 1 : -1) * Vector3i::Unit(axis);
                if (filled.count(key(cell + out)))
                    continue;
                // Corners counter-clockwise seen from the positive side of the axis, lowest first.
                const Vector3i base = cell + side * Vector3i::Unit(axis), e1 = Vector3i::Unit((axis + 1) % 3),
                               e2 = Vector3i::Unit((axis + 2) % 3);
                int q[4] = {vertex(base), vertex(base + e1), vertex(base + e1 + e2), vertex(base + e2)};
                if (!side)
                    std::swap(q[1], q[3]);
                const unsigned hash =
                    unsigned(((c[0] * 73856093) ^ (c[1] * 19349663) ^ (c[2] * 83492791)) + 7 * axis + side) *
                    2654435761u * diagonalSeed;
                if (!((hash >> 16) & 1)) {
                    m.faces.emplace_back(q[0], q[1], q[2]);
                    m.faces.emplace_back(q[0], q[2], q[3]);
                } else {
                    m.faces.emplace_back(q[0], q[1], q[3]);
                    m.faces.emplace_back(q[1], q[2], q[3]);
                }
            }
    }
    m.updateBoundingBox();
    return m;
}

/// Enclosed volume by the divergence theorem: positive when the faces are wound outward.
inline double signedVolume(const Quendrix::Mesh& m)
{
    double sum = 0;
    for (const Eigen::Vector3i& f : m.faces)
        sum += m.vertices[size_t(f[0])].dot(m.vertices[size_t(f[1])].cross(m.vertices[size_t(f[2])]));
    return sum / 6;
}

} // namespace QxTest
