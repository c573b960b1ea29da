#pragma once
// Chamfer distance of every voxel of a mask to the nearest voxel of the other kind.

#include "core/typedimage.h"
#include "mesh/voxelmask.h"

namespace Quendrix {

/// A float one-channel volume over the same voxels as the mask it was computed from.
class DistanceMap : public TypedImage<float>
{
  public:
    /// Throws as TypedImage does for a bad size or when memory runs out; pixels not initialised.
    DistanceMap(int nx, int ny, int nz, const VoxelGrid& grid);
    const VoxelGrid& grid() const { return m_grid; }

  private:
    VoxelGrid m_grid;
};

/// Two-pass 3x3x3 chamfer transform (weights 0.9016 face, 1.289 edge, 1.615 corner), distances
/// in voxel units. Sources (distance 0) are the voxels with value 0 when fromOutside is set,
/// else the non-zero ones; voxels no source reaches keep 1e10. The grid is the mask's own when
/// the mask is a VolumeMask, otherwise origin 0 and the mask's x spacing. Null for a null mask
/// or when memory runs out.
DistanceMap* computeDistanceMap(const TypedImage<unsigned char>* mask, bool fromOutside);

} // namespace Quendrix
