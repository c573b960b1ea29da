#pragma once
// Closing a surface that runs out of its bounding box: the solver of the hole filling cuts a
// surface that encloses no volume at the walls of its cube; the box's walls on the inner side of
// the surface close it into a solid.

#include <Eigen/Core>

#include <limits>

namespace Quendrix {

class Mesh;

/// When every boundary edge of mesh lies on a face of its bounding box (within a millionth of the
/// box), cuts the surface just inside the box faces it reaches and closes it with patches of the
/// box's faces on the side its faces turn away from, so that the result is closed: every edge
/// used by two faces of opposite directions, every new face of some area, the surface away from
/// those box faces kept as it was. A mesh without boundary is left as it is (true); false, and
/// the mesh unchanged, when a boundary lies elsewhere, the surface lies flat in a face of its box,
/// or no cut can be closed. The mesh must be free of non-manifold edges, with vertices and faces
/// only (other arrays are not carried).
/// The box's faces that the surface does not run out on are put clearance beyond it (at least a
/// fraction of an edge) but not beyond [limitLo, limitHi]: a solid no thinner there than a
/// solver's cell or two reads back as the same solid.
bool closeAtBoundingBox(
    Mesh& mesh, double clearance = 0,
    const Eigen::Vector3d& limitLo = Eigen::Vector3d::Constant(-std::numeric_limits<double>::infinity()),
    const Eigen::Vector3d& limitHi = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity()));

} // namespace Quendrix
