#pragma once
// Closing a surface that runs out of its bounding box: the solver of the hole filling cuts a
// surface that encloses no volume at the walls of its cube; the box's walls on the inner side of
// the surface close it into a solid.

namespace Quendrix {

class Mesh;

/// When every boundary edge of mesh lies on a face of its bounding box (within a millionth of the
/// box), cuts the surface just inside the box faces it reaches and closes it with patches of the
/// box's faces on the side its faces turn away from, so that the result is closed. A mesh without
/// boundary is left as it is (true); false, and the mesh unchanged, when a boundary lies elsewhere
/// or the cut cannot be closed. The mesh must be free of non-manifold edges, with vertices and
/// faces only (other arrays are not carried).
bool closeAtBoundingBox(Mesh& mesh);

} // namespace Quendrix
