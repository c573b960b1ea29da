#pragma once
// Building the mesh that is saved or uploaded from the current mesh and the export box's settings.

#include <Eigen/Core>

namespace Quendrix {

class Mesh;

/// What the export box and the socket tool hold when an export starts (read on the GUI thread).
struct ExportMeshSettings
{
    bool hollow = false;                                        ///< "Hollow out inside of model" ticked
    double wall = 4.0;                                          ///< wall thickness, mm
    double reconstructionVoxel = 1000.0 / 256;                  ///< volume size / resolution, mm
    const Mesh* socket = nullptr;                               ///< the stand, when there is one (not owned)
    Eigen::Matrix4d socketMatrix = Eigen::Matrix4d::Identity(); ///< where the user moved it
    Eigen::Vector3d socketColor = Eigen::Vector3d::Constant(0.5); ///< for a socket without colours
    bool sizeEdited = false;                                      ///< the user typed an export size
    Eigen::Vector3d sizeCm = Eigen::Vector3d::Zero();             ///< width, height, depth boxes, cm
};

/// The export mesh: a copy of current, hollowed when asked (not asIs), with the socket merged
/// (also asIs), and scaled uniformly about its box centre to fit the typed size when it was edited
/// (not asIs); box updated. Null when the copy cannot be allocated or hollowing yields nothing;
/// the caller reports that as lack of memory. current is only read; runs on any thread. The
/// caller owns the mesh.
Mesh* buildExportMesh(const Mesh& current, const ExportMeshSettings& settings, bool asIs);

} // namespace Quendrix
