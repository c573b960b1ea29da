#pragma once
// Painting one chart of a texture atlas from the mesh's vertex colours.

#include "mesh/trimesh.h"

#include <vector>

namespace Quendrix {

template <typename T> class TypedImage;

/// Rasterises the chart's triangles into the 3-channel image at their corner coordinates
/// ("h:texcoords2D" of each corner's chartHalfedge), interpolating the vertex colours, then grows
/// the painted area by up to three pixels over the pixels this chart did not paint. Works only
/// inside the chart's pixel box widened by three pixels. False, with nothing painted, when the
/// image is null or not 3-channel, the mesh lacks vertex colours, corner coordinates or chart
/// numbers, or the work mask cannot be allocated.
bool renderChartTexture(TriMesh* mesh, TypedImage<unsigned char>* image, int chart);

/// As above with the chart's faces given in handle order, so that painting many charts need not
/// scan the whole mesh for each.
bool renderChartTexture(TriMesh* mesh, TypedImage<unsigned char>* image, int chart,
                        const std::vector<TriMesh::FaceHandle>& faces);

} // namespace Quendrix
