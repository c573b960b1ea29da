#pragma once
// Edge-collapse decimation of meshes, optionally keeping colour borders.

#include <cstddef>

namespace Quendrix {

class Mesh;
class TriMesh;

/// Meshes of more faces than this are decimated in parallel blocks of at most this many faces first.
constexpr std::size_t decimationBlockFaces = 16384;

/// What a decimation did: the blocks it was split into (0 when it ran in one piece), the collapses
/// done inside the blocks and those done on the whole mesh afterwards.
struct DecimationCounts
{
    int blocks = 0;
    std::size_t blockCollapses = 0;
    std::size_t wholeCollapses = 0;
};

/// Collapses edges in order of quadric error while they stay legal: a collapse is always legal
/// when every ring vertex lies closer than minEdge (rounded to whole mm) to the remaining vertex,
/// never when one lies farther than maxEdge (rounded), and in between only when no colour channel
/// differs by more than 13 (preserveColors) or ever (otherwise). Normals are brought up to date.
/// Works in place and returns mesh; null for null.
TriMesh* decimateTriMesh(TriMesh* mesh, double minEdge, double maxEdge, bool preserveColors);

/// The same with blocks of at most blockFaces faces (0: never split): a larger mesh is cut into
/// spatial blocks that are decimated in parallel, each keeping the vertices it shares with others,
/// before the whole mesh is decimated as above, starting from the block borders. Every collapse is
/// one the whole mesh's decimation accepts at that point; the vertex selection is kept. counts,
/// when given, receives what was done.
TriMesh* decimateTriMesh(TriMesh* mesh, double minEdge, double maxEdge, bool preserveColors,
                         std::size_t blockFaces, DecimationCounts* counts = nullptr);

/// Background job: decimates a copy of mesh and returns it as a new Mesh (no texture, identity
/// matrix, per-vertex normals and colours), or null for null or when memory runs out.
Mesh* decimateMeshTask(const Mesh* mesh, double minEdge, double maxEdge, bool preserveColors);

} // namespace Quendrix
