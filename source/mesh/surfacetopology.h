#pragma once
// Small pieces that the repairs of a surface's topology share: an edge's key and the removal of
// vertices no face uses.

#include "core/mesh.h"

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
