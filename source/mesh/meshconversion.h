#pragma once
// Conversions between the plain Mesh record and the half-edge TriMesh.

#include <vector>

namespace Quendrix {

class Mesh;
class TriMesh;

/// A new TriMesh owned by the caller, or null when mesh is null or memory runs out. One point per
/// vertex in order, one triangle per face that the half-edge form can take (faces making a complex
/// edge or vertex, faces using a vertex twice and faces with indices outside the vertex array are
/// left out). Non-empty index arrays become per-vertex attributes: entry i of the attribute goes to
/// vertex i for every index i in the triples; indices that name no vertex or no entry are skipped.
/// Colours are stored as the low byte of the channel times 255, truncated toward zero.
/// When triangleOfFace is given it receives, for every face of the mesh, the index of its triangle
/// in the TriMesh, or -1 when the face was left out.
TriMesh* meshToTriMesh(const Mesh* mesh, std::vector<int>* triangleOfFace = nullptr);

/// A new Mesh owned by the caller, or null when mesh is null or memory runs out. Element k of each
/// array is the element with handle k (run garbage_collection first after deleting elements).
/// Vertex normals and colours become per-vertex attributes with index triples equal to faces;
/// texture coordinates are taken per vertex, or else one per face corner from the halfedges. The
/// result has no texture, an identity matrix, a zero centre offset and an up-to-date box.
Mesh* triMeshToMesh(const TriMesh* mesh);

} // namespace Quendrix
