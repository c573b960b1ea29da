#pragma once
// The mesh of a finished scan: marching cubes on the engine's volumes (iso value 0), exact vertex
// welding, then vertex normals computed on the welded mesh.
//
// The mesh comes out relative to the centre of voxel (0, 0, 0); meshVolumeOffset maps it into
// the engine's volume frame (millimetres, origin at the volume centre).

#include <Eigen/Core>

namespace Quendrix {

class Mesh;
class SurfaceReconstructionCPU;
class SurfaceReconstructionGPU;
template <typename T> class TypedImage;

/// From a distance volume in floats (NaN = unobserved) and an RGB colour volume or null. Null
/// when the extraction failed; a volume without surface gives an empty mesh. The caller owns it.
Mesh* meshFromCpuVolumes(const TypedImage<float>* distanceVolume,
                         const TypedImage<unsigned char>* colorVolume);

/// The same from host copies of half-float distance volumes (the GPU engine's layout).
Mesh* meshFromHalfVolumes(const TypedImage<unsigned short>* distanceVolume,
                          const TypedImage<unsigned char>* colorVolume);

/// Maps mesh coordinates into the volume frame: a translation by the centre of voxel (0, 0, 0),
/// ((0.5 - resolution / 2) * voxel size) per axis.
Eigen::Matrix4d meshVolumeOffset(const Eigen::Vector3i& resolution, const Eigen::Vector3d& voxelSize);

/// The mesh of an initialised CPU engine's volumes (null when it has none); volumeOffset, when
/// given, receives meshVolumeOffset for the engine's volume.
Mesh* generateMesh(const SurfaceReconstructionCPU& engine, Eigen::Matrix4d* volumeOffset = nullptr);

/// The same for the GPU engine: its distance and colour volumes are downloaded (blocking) into host
/// copies that live only during the extraction. Null when the engine has no volume or the distance
/// download fails (volumeOffset is then left alone); a failed colour download gives a mesh without
/// colours and a warning. Call only while no frame step runs.
Mesh* generateMesh(const SurfaceReconstructionGPU& engine, Eigen::Matrix4d* volumeOffset = nullptr);

} // namespace Quendrix
