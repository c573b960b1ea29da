#pragma once
// Cropping a mesh by an oriented box, cutting border triangles exactly at the box faces.

#include "mesh/coloredtriangle.h"

#include <Eigen/Core>
#include <vector>

namespace Quendrix {

class Mesh;

/// True when |point - centre| <= extent / 2 on every axis.
bool isInsideBox(const Eigen::Vector3d& point, const Eigen::Vector3d& centre, const Eigen::Vector3d& extent);

/// The parts (0 to 3 triangles, same winding) of triangle on the kept side of the plane, where
/// normal · (X - planePoint) <= 0. Cut points get normals and colours interpolated linearly along
/// their edges (normals are not renormalised).
std::vector<ColoredTriangle> clipTriangleByPlane(const ColoredTriangle& triangle,
                                                 const Eigen::Vector3d& planePoint,
                                                 const Eigen::Vector3d& planeNormal);

/// Keeps the part of mesh inside the box of the given centre and full extent (box frame), where
/// matrix maps the box frame into the mesh frame. Replaces the content of mesh: welded vertices,
/// normals and colours carried over (cut at the box faces), no texture or texture coordinates.
/// Returns mesh (null for null).
Mesh* cropMeshTask(Mesh* mesh, const Eigen::Vector3d& centre, const Eigen::Vector3d& extent,
                   const Eigen::Matrix4d& matrix);

} // namespace Quendrix
