#pragma once
// Where the mesh view's camera goes to show a whole mesh: the rotation centre at the mesh's
// centre and the camera backed off along its axis far enough for the box to fit the view's
// 60-degree field. Used after loading a mesh and after a scan.

#include <Eigen/Core>

namespace Quendrix {

class DisplayWidgetTrellovan;
class Mesh;

struct MeshFraming
{
    /// The mesh's box centre in the view's world (y and z negated), the orbit centre.
    Eigen::Vector3d rotationCenter = Eigen::Vector3d::Zero();
    /// How far the camera stands behind the centre, mm.
    double distance = 0.0;
    /// The camera move (Interaction3D::translate) from the identity view that frames the mesh.
    Eigen::Vector3d cameraMove = Eigen::Vector3d::Zero();
};

/// From the mesh's stored box (centre and extent, not recomputed).
MeshFraming meshFraming(const Mesh& mesh);

/// Puts the display's mesh view on the framing: view matrix identity, view reset (an animation
/// when the settings ask for one), orbit centre, camera move, repaint. Nothing before the
/// display's views exist.
void frameMesh(DisplayWidgetTrellovan& display, const Mesh& mesh);

} // namespace Quendrix
