#pragma once
// Voxel picture of a closed mesh: 1 inside, 0 outside.

#include "core/typedimage.h"

#include <Eigen/Core>

namespace Quendrix {

class Mesh;

/// The voxel <-> millimetre mapping shared by a mask, its distance map and the tools using them:
/// the centre of voxel (i, j, k) lies at origin + voxelSize * (i, j, k).
struct VoxelGrid
{
    Eigen::Vector3d origin = Eigen::Vector3d::Zero(); ///< centre of voxel (0, 0, 0), mm
    double voxelSize = 1.0;                           ///< mm

    Eigen::Vector3d voxelCenter(int i, int j, int k) const
    {
        return origin + voxelSize * Eigen::Vector3d(i, j, k);
    }
    /// Continuous voxel coordinates of a point in mm (voxel centres at whole numbers).
    Eigen::Vector3d toVoxel(const Eigen::Vector3d& point) const { return (point - origin) / voxelSize; }
};

/// An 8-bit one-channel volume (index x + nx * (y + ny * z)) that knows where its voxels lie.
class VolumeMask : public TypedImage<unsigned char>
{
  public:
    /// Throws as TypedImage does for a bad size or when memory runs out; pixels not initialised.
    VolumeMask(int nx, int ny, int nz, const VoxelGrid& grid);
    const VoxelGrid& grid() const { return m_grid; }

  private:
    VoxelGrid m_grid;
};

/// Rasterises a closed mesh by casting one ray per voxel column along axis (0 x, 1 y, 2 z; taken
/// modulo 3) and counting surface crossings. The grid has p + int(extent / voxelSize) voxels per
/// axis (p = margin) and is centred on the mesh's bounding box, so the margin is split evenly
/// between both sides. A column with an odd number of crossings gets one more at the box side
/// selected by closeOdd (+1 top, -1 bottom along the ray, 0 none); if it stays odd it stays
/// empty and is counted in a warning. The mesh is not changed.
/// Null (with a logged error) for a bad voxel size or a grid too large to allocate.
VolumeMask* computeVolumeMask(const Mesh* mesh, double voxelSize, int margin, int axis, int closeOdd);

} // namespace Quendrix
