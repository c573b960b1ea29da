#pragma once
// Lookup tables of the marching cubes (corner and edge numbering as in marchingcubes.h).

namespace Quendrix {

/// Per case (bit k set = corner k inside) up to five triangles as edge numbers, -1 terminated.
extern const signed char kMarchingCubesTriangles[256][16];
/// Number of edge entries per case: 0, 3, 6, 9, 12 or 15.
extern const unsigned char kMarchingCubesEntryCount[256];

} // namespace Quendrix
