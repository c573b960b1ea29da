#pragma once
// Edge-collapse decimation of meshes, optionally keeping colour borders.

namespace Quendrix {

class Mesh;
class TriMesh;

/// Collapses edges in order of quadric error while they stay legal: a collapse is always legal
/// when every ring vertex lies closer than minEdge (rounded to whole mm) to the remaining vertex,
/// never when one lies farther than maxEdge (rounded), and in between only when no colour channel
/// differs by more than 13 (preserveColors) or ever (otherwise). Normals are brought up to date.
/// Works in place and returns mesh; null for null.
TriMesh* decimateTriMesh(TriMesh* mesh, double minEdge, double maxEdge, bool preserveColors);

/// Background job: decimates a copy of mesh and returns it as a new Mesh (no texture, identity
/// matrix, per-vertex normals and colours), or null for null or when memory runs out.
Mesh* decimateMeshTask(const Mesh* mesh, double minEdge, double maxEdge, bool preserveColors);

}  // namespace Quendrix
