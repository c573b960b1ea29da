#include "mesh/rigidtransform.h"

#include "core/mesh.h"
#include "mesh/meshnormals.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

namespace Quendrix {

Mesh* transformMesh(Mesh* mesh, const Eigen::Matrix4d& matrix)
{
    if (!mesh)
        return nullptr;
    if (mesh->normals.size() != mesh->vertices.size())
        computeNormals(*mesh);

    Eigen::Matrix3d normalMatrix = matrix.inverse().transpose().topLeftCorner<3, 3>();
    if (!normalMatrix.allFinite()) {
        // A singular matrix has no inverse; its cofactor matrix still turns normals the same
        // way on the directions that survive.
        const Eigen::Matrix3d a = matrix.topLeftCorner<3, 3>();
        normalMatrix.col(0) = a.col(1).cross(a.col(2));
        normalMatrix.col(1) = a.col(2).cross(a.col(0));
        normalMatrix.col(2) = a.col(0).cross(a.col(1));
    }

    const Eigen::Matrix3d linear = matrix.topLeftCorner<3, 3>();
    const Eigen::Vector3d translation = matrix.block<3, 1>(0, 3);
    for (Eigen::Vector3d& p : mesh->vertices)
        p = linear * p + translation;
    for (Eigen::Vector3d& n : mesh->normals)
        n = (normalMatrix * n).normalized();
    mesh->updateBoundingBox();
    return mesh;
}

} // namespace Quendrix
