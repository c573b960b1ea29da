#pragma once
// Small pieces that the repairs of a surface's topology share: an edge's key, the faces' uses of
// each edge, and the removal of vertices no face uses.

#include "core/mesh.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace Quendrix {

/// One key for both directions of the edge between vertices a and b.
inline uint64_t edgeKey(int a, int b)
{
    if (a > b)
        std::swap(a, b);
    return (uint64_t(uint32_t(a)) << 32) | uint32_t(b);
}

/// One use of an edge by a face: direction +1 when the face runs from the lower vertex index to the
/// higher.
struct EdgeUse
{
    uint64_t key;
    int face;
    int direction;
};

/// Every use of an edge by the faces, sorted by edge, then by face.
inline std::vector<EdgeUse> edgeUses(const std::vector<Eigen::Vector3i>& faces)
{
    std::vector<EdgeUse> uses;
    uses.reserve(3 * faces.size());
    for (size_t f = 0; f < faces.size(); ++f) {
        for (int k = 0; k < 3; ++k) {
            const int a = faces[f][k], b = faces[f][(k + 1) % 3];
            uses.push_back({edgeKey(a, b), int(f), a < b ? 1 : -1});
        }
    }
    std::sort(uses.begin(), uses.end(), [](const EdgeUse& x, const EdgeUse& y) {
        return x.key != y.key ? x.key < y.key : x.face < y.face;
    });
    return uses;
}

/// Calls visit(first, last) for every run of uses of one edge.
template <typename Visit> void forEachEdge(const std::vector<EdgeUse>& uses, Visit visit)
{
    for (size_t i = 0; i < uses.size();) {
        size_t j = i + 1;
        while (j < uses.size() && uses[j].key == uses[i].key)
            ++j;
        visit(i, j);
        i = j;
    }
}

/// Drops the vertices that no face uses and renumbers the faces; other arrays are not touched.
inline void dropUnusedVertices(Mesh& mesh)
{
    std::vector<int> index(mesh.vertices.size(), -1);
    for (const Eigen::Vector3i& f : mesh.faces)
        for (int k = 0; k < 3; ++k)
            index[size_t(f[k])] = 0;
    int next = 0;
    for (size_t i = 0; i < index.size(); ++i) {
        if (index[i] < 0)
            continue;
        index[i] = next;
        mesh.vertices[size_t(next++)] = mesh.vertices[i];
    }
    mesh.vertices.resize(size_t(next));
    for (Eigen::Vector3i& f : mesh.faces)
        for (int k = 0; k < 3; ++k)
            f[k] = index[size_t(f[k])];
}

} // namespace Quendrix
