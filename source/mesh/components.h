#pragma once
// Connected components of a mesh: labelling, area measurement, removal of small (or large)
// pieces, and the closedness test.

#include "mesh/trimesh.h"

#include <vector>

namespace Quendrix {

class Mesh;

/// Labels the pieces of faces connected across shared edges (faces meeting only at a vertex
/// are separate pieces). Every face slot, deleted ones included, gets a raw label >= 1 in the
/// returned face property, which stays on the mesh. The tables are cleared and get one entry
/// per label plus the reserved entry 0: parent[k] is the representative of label k (the
/// smallest label of its piece; the table is flat), and faceCounts and areas (mm², float) hold
/// each piece's totals at its representative and 0 everywhere else.
OpenMesh::FPropHandleT<int> labelComponents(TriMesh* mesh, std::vector<int>& parent,
                                            std::vector<int>& faceCounts, std::vector<float>& areas);

/// Deletes, in place, every piece whose area A is outside minArea < A <= maxArea, and compacts
/// the mesh. Returns mesh (null for null).
TriMesh* cleanTriMesh(TriMesh* mesh, float minArea, float maxArea);

/// The cleaning job: a new Mesh with the pieces outside minArea < A <= maxArea removed, or null
/// for a null mesh. The input is not changed.
Mesh* cleanMeshTask(const Mesh* mesh, float minArea, float maxArea);

/// The preview job: sets each vertex texture coordinate to (A / Amax, A / Amax) for the area A
/// of its piece (the last face in handle order wins at shared vertices) and fills sizes with
/// the distinct piece areas in ascending order, 0 included. Returns mesh (null for null).
TriMesh* computeComponentSizes(TriMesh* mesh, std::vector<float>& sizes);

/// True when every vertex is manifold and every halfedge has a face; otherwise logs
/// "Non-manifold" or "Boundary edge" (information level) and returns false.
bool isClosedMesh(const TriMesh* mesh);

} // namespace Quendrix
