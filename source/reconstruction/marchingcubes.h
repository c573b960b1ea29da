#pragma once
// Iso-surface extraction from a scalar volume as an indexed triangle mesh.
//
// Cell (x, y, z) has the corners 0 (x, y, z), 1 (x+1, y, z), 2 (x+1, y+1, z), 3 (x, y+1, z) and
// 4 to 7 the same one slice further in z; its edges are 0 (0,1), 1 (1,2), 2 (2,3), 3 (3,0),
// 4 (4,5), 5 (5,6), 6 (6,7), 7 (7,4), 8 (0,4), 9 (1,5), 10 (2,6), 11 (3,7).
//
// Vertices come out in millimetres relative to the centre of voxel (0, 0, 0): voxel coordinates
// (i, j, k) become (i * sx, j * sy, k * sz) with the volume's spacing. Faces are oriented with the
// inside (values below the iso value) behind them. With a colour volume every vertex gets a
// colour (RGB 0..1) and colorIndices equal faces. Cells with a NaN corner produce nothing.

#include <Eigen/Core>

#include <cstdint>

namespace Quendrix {

class Mesh;
template <typename T> class TypedImage;

/// A corner is inside when its value is below isoValue (above it with inverted); a value equal
/// to the iso value is never inside. The colour volume needs the volume's size and at least
/// three channels (the first three are RGB); another one is ignored with a warning. Null when
/// the volume is null or on an exception (out of memory); the caller owns the mesh.
Mesh* marchingCubes(const TypedImage<float>* volume, const TypedImage<unsigned char>* colorVolume,
                    float isoValue, bool inverted);

/// As marchingCubes for a volume of IEEE half-precision bit patterns (the GPU engine's distance
/// volume), converted slice by slice; identical values give identical meshes.
Mesh* marchingCubesParallel(const TypedImage<unsigned short>* volume,
                            const TypedImage<unsigned char>* colorVolume, float isoValue, bool inverted);

/// a + (iso - fa) / (fb - fa) * (b - a); a when fa equals fb.
Eigen::Vector3d marchingCubesInterpolate(float iso, const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                                         float fa, float fb);

/// IEEE 754 half to single precision; infinities and NaNs are kept.
float halfToFloat(std::uint16_t half);

} // namespace Quendrix
