#pragma once
// Giving a vertex-coloured mesh a texture atlas: one RGB texture 4096 texels wide painted from
// the vertex colours, and one texture coordinate per face corner.

#include "mesh/trimesh.h"

namespace Quendrix {

class Mesh;
class Progress;

/// createTextureAtlas under a timer, logging "Finished texture conversion in <ms>ms".
Mesh* convertToTexturedMesh(const Mesh& source, Progress* progress, TriMesh** workingMesh = nullptr);

/// A new mesh (owned by the caller) with the source's vertices (coincident edge ends merged),
/// faces and colours, one texture coordinate (u, v, 0) per face corner with the triples
/// (3k, 3k + 1, 3k + 2), and the texture; u = 0 is the texture's first column, v = 0 its first
/// row. The source is not modified. When workingMesh is given it receives the segmented
/// half-edge mesh (owned by the caller), otherwise that is deleted. Null when the source cannot
/// be converted or the texture cannot be allocated (the working mesh is then deleted and
/// workingMesh not written). A mesh without faces comes back without texture coordinates and
/// without texture. Progress goes 0 of 100, then thousandths up to 1000, and ends at n + 10 of
/// n + 10 for n charts; cancelling is not possible. Charts are flattened on all OpenMP threads;
/// the result does not depend on their number.
Mesh* createTextureAtlas(const Mesh& source, Progress* progress, TriMesh** workingMesh = nullptr);

/// For every face, collapses the first of its edges (a, b), (a, c), (b, c) whose ends lie at
/// the same point, then compacts the mesh. Returns how many faces had an edge collapsed.
int collapseDegenerateEdges(TriMesh& mesh);

/// Collapses the edge p -> q (p goes, its faces join q) when both ends lie at exactly the same
/// point and the collapse keeps the mesh a valid half-edge mesh. True when collapsed.
bool collapseCoincidentEdge(TriMesh& mesh, TriMesh::VertexHandle p, TriMesh::VertexHandle q);

} // namespace Quendrix
