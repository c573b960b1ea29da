#pragma once
// Repairs the non-manifold places that iso-surface extraction leaves (edges shared by four faces,
// faces back to back, sheets touching at a vertex), so that the half-edge form takes every face.

namespace Quendrix {

class Mesh;

struct ManifoldRepair
{
    int removedFaces = 0;   ///< opposite duplicate pairs, extra copies and closed tetrahedra
    int splitEdges = 0;     ///< edges of more than two faces whose faces were paired
    int addedVertices = 0;  ///< vertex copies, one per further fan of faces around a vertex
    int remainingEdges = 0; ///< edges still used by more than two faces
};

/// Makes every edge of mesh used by at most two faces of opposite directions and every vertex the
/// apex of one fan, without opening the surface: opposite duplicate faces (a closed sheet of no
/// volume) are removed, the faces around an edge of more than two are paired (across the wedges
/// they enclose, the side their normals turn away from, when that lets the sheets come apart at
/// one of the edge's vertices; else another pairing of opposite directions that does; never one
/// that joins again the sheets of an edge paired before at the last vertex where they were
/// apart), and each fan of faces around a vertex gets a vertex of its own. Closed tetrahedra on
/// edges that no pairing separates are removed. Only vertices and faces are kept: the mesh must
/// have no other arrays (the solver's output).
ManifoldRepair repairNonManifold(Mesh& mesh);

} // namespace Quendrix
