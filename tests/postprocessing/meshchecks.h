#pragma once
// Shape checks of result meshes for the post-processing suites: closedness and pieces as the
// mesh library sees them.

#include "core/mesh.h"
#include "mesh/components.h"
#include "mesh/meshconversion.h"
#include "mesh/trimesh.h"

#include <memory>
#include <set>
#include <vector>

namespace QxTest {

/// isClosedMesh of the half-edge form; false when the conversion fails or drops a face.
inline bool isClosed(const Quendrix::Mesh& mesh)
{
    std::vector<int> triangleOfFace;
    std::unique_ptr<Quendrix::TriMesh> tri(Quendrix::meshToTriMesh(&mesh, &triangleOfFace));
    if (!tri)
        return false;
    for (int t : triangleOfFace)
        if (t < 0)
            return false;
    return Quendrix::isClosedMesh(tri.get());
}

/// The piece (component representative, as labelComponents finds it) of every vertex; -1 for a
/// vertex no face uses. count receives the number of pieces.
inline std::vector<int> vertexPieces(const Quendrix::Mesh& mesh, int* count = nullptr)
{
    std::unique_ptr<Quendrix::TriMesh> tri(Quendrix::meshToTriMesh(&mesh));
    std::vector<int> pieces(mesh.vertices.size(), -1);
    if (!tri)
        return pieces;
    std::vector<int> parent, faceCounts;
    std::vector<float> areas;
    const OpenMesh::FPropHandleT<int> label = Quendrix::labelComponents(tri.get(), parent, faceCounts, areas);
    std::set<int> distinct;
    for (Quendrix::TriMesh::FaceHandle f : tri->faces()) {
        const int piece = parent[size_t(tri->property(label, f))];
        distinct.insert(piece);
        for (Quendrix::TriMesh::VertexHandle v : tri->fv_range(f))
            pieces[size_t(v.idx())] = piece;
    }
    if (count)
        *count = int(distinct.size());
    return pieces;
}

inline int pieceCount(const Quendrix::Mesh& mesh)
{
    int count = 0;
    vertexPieces(mesh, &count);
    return count;
}

}  // namespace QxTest
