#pragma once
// Hollowing: a closed mesh becomes a shell whose inner surface lies a chosen wall thickness under
// the outer one, for 3-D printing with less material.

#include <Eigen/Core>

#include <cstdint>

namespace Quendrix {

class Mesh;

/// Voxel of the hollowing grid (mm): the reconstruction voxel, or the wall when the wall is
/// thinner, so that even a thin wall keeps at least one layer of voxels.
double hollowingVoxelSize(double reconstructionVoxel, double wall);

/// Bytes the hollowing job needs for a mesh of the given extent (mm) at the grid voxel: mask,
/// distance map and field, 9 bytes per voxel of the mask's grid (10 margin voxels per axis).
/// The largest value for grids that do not fit 64 bits or an invalid voxel.
std::uint64_t hollowingMemory(const Eigen::Vector3d& extent, double voxelSize);

/// The hollowing job on a closed mesh: a new closed mesh, re-meshed on a voxel grid, with the
/// outer surface about where mesh's is and an inner surface facing the hollow at depth wall (mm),
/// vertex normals, its box, and colours blended from mesh when mesh has one colour per vertex.
/// reconstructionVoxel is the scan volume's voxel (size / resolution, mm); the grid voxel is
/// hollowingVoxelSize of it. mesh's vertices are moved (centred at the origin): hand a copy.
/// Null, with the error "Out-of-memory when adding wall", when the volumes would not fit the
/// available memory or cannot be allocated; null as well for an empty mesh, invalid sizes or
/// when nothing can be extracted. The caller owns the mesh.
Mesh* hollowMesh(Mesh* mesh, double wall, double reconstructionVoxel);

} // namespace Quendrix
