#pragma once
// In-place transform of a plain mesh by a 4 x 4 matrix.

#include <Eigen/Core>

namespace Quendrix {

class Mesh;

/// Moves every vertex p to the first three components of matrix * (p, 1) and turns every
/// normal by the inverse transpose of the matrix, back to unit length. Normals are recomputed
/// first when there is not one per vertex. Updates the box and returns mesh (null for null).
Mesh* transformMesh(Mesh* mesh, const Eigen::Matrix4d& matrix);

} // namespace Quendrix
