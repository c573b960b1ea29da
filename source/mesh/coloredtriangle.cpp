/*
 * Builds triangles whose normals and colours start at zero, because Eigen leaves its fixed-size
 * vectors uninitialised, and lets callers loop over A, B and C by index.
 */
#include "mesh/coloredtriangle.h"

namespace Quendrix {

ColoredTriangle::ColoredTriangle()
    : normals{Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()},
      colors{Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()}
{
}

ColoredTriangle::ColoredTriangle(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c)
    : Geometry::Triangle(a, b, c), normals{Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(),
                                           Eigen::Vector3d::Zero()},
      colors{Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()}
{
}

Eigen::Vector3d& ColoredTriangle::corner(int i)
{
    // Every index other than 0 and 1 yields C, so i must stay within 0 to 2.
    return i == 0 ? A : (i == 1 ? B : C);
}

const Eigen::Vector3d& ColoredTriangle::corner(int i) const
{
    return i == 0 ? A : (i == 1 ? B : C);
}

} // namespace Quendrix
