#pragma once
// Colours for a re-meshed surface from the mesh it came from.

namespace Quendrix {

class Mesh;

/// Gives every vertex of newMesh the colour blended from the three nearest vertices of oldMesh
/// (weights 1 / squared distance, so a vertex on an old vertex takes its colour); neighbours whose
/// colour is unobserved (-1, -1, -1) do not vote, and a vertex with no observed neighbour among the
/// three stays unobserved. newMesh's colour triples become its face triples. Nothing happens when oldMesh has
/// not one colour per vertex. A failure logs "Could not assign colors to closed mesh" and leaves newMesh
/// without colours. Runs on the caller's thread with an OpenMP loop over the new vertices.
void transferColors(const Mesh* oldMesh, Mesh* newMesh);

} // namespace Quendrix
