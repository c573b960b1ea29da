#pragma once
// Laplace smoothing of meshes.

namespace Quendrix {

class Mesh;
class TriMesh;

/// Jacobi Laplace smoothing (tangential and normal, C1) with a local error limit of 1 mm, then
/// fresh normals. Works in place and returns mesh; null for null.
TriMesh* smoothTriMesh(TriMesh* mesh, int iterations);

/// Background job: smooths a copy of mesh and returns it as a new Mesh (no texture, identity
/// matrix, per-vertex normals and colours), or null for null or when memory runs out.
Mesh* smoothMeshTask(const Mesh* mesh, int iterations);

} // namespace Quendrix
