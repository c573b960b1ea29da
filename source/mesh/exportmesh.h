#pragma once
// The widget-free steps of building an export mesh: merging the socket and the export size.
// Lengths are millimetres unless a name says centimetres (the size boxes of the panel).

#include <Eigen/Core>

namespace Quendrix {

class Mesh;

/// Appends the socket, moved by socketMatrix (applied to positions with w = 1; normals are taken
/// unchanged, the socket's gizmo only translates), to exportMesh in place, its faces offset by the old
/// vertex count. Socket normals join only when exportMesh has one normal per vertex, socket colours only
/// when it has one colour per vertex (a socket without colours then takes socketColor, so the merged
/// mesh keeps one colour per vertex); their triples join where exportMesh has one triple per face.
/// Texture coordinates are not merged.
void mergeSocket(Mesh& exportMesh, const Mesh& socket, const Eigen::Matrix4d& socketMatrix,
                 const Eigen::Vector3d& socketColor);

/// Extent of what would be exported: the stored box of mesh joined with the stored box of socket
/// (when given) moved by socketTranslation. The boxes are not recomputed.
Eigen::Vector3d exportExtent(const Mesh& mesh, const Mesh* socket, const Eigen::Vector3d& socketTranslation);

/// True for an axis of (practically) zero or non-finite extent, as a flat mesh has: it keeps its size box
/// and takes no part in the proportions or the scale.
bool isFlatExtent(double extent);

/// The three size boxes after the box of axis (0 width, 1 height, 2 depth) was set to value: the other
/// two follow the proportions of extent. Flat axes keep what size holds.
Eigen::Vector3d proportionalExportSize(const Eigen::Vector3d& extent, const Eigen::Vector3d& size, int axis,
                                       double value);

/// The uniform factor that makes a mesh of extentMm fit the size boxes (centimetres): the smallest
/// ratio over the axes that are not flat; 1 when every axis is flat.
double exportScale(const Eigen::Vector3d& sizeCm, const Eigen::Vector3d& extentMm);

/// T(center) × S(scale) × T(−center): a uniform scale about center.
Eigen::Matrix4d scaleAboutPoint(const Eigen::Vector3d& center, double scale);

} // namespace Quendrix
