#pragma once
// A triangle that carries a normal and a colour per corner.

#include "core/geometry.h"

#include <Eigen/Core>

namespace Quendrix {

/// Corners A, B, C of the base class with their normals and colours (index 0, 1, 2 for A, B, C).
class ColoredTriangle : public Geometry::Triangle
{
  public:
    ColoredTriangle();
    ColoredTriangle(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c);

    /// Corner i (0 = A, 1 = B, 2 = C).
    Eigen::Vector3d& corner(int i);
    const Eigen::Vector3d& corner(int i) const;

    Eigen::Vector3d normals[3];
    Eigen::Vector3d colors[3];
};

} // namespace Quendrix
