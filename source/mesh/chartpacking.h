#pragma once
// Sizing the flattened charts by their surface share and laying them out in one texture 4096
// texels wide.

#include "mesh/trimesh.h"

#include <Eigen/Core>

#include <array>
#include <vector>

namespace Quendrix {

/// Width of the atlas texture in texels.
constexpr int kAtlasWidth = 4096;
/// Largest atlas height the conversion accepts (the usual largest texture size of graphics
/// hardware). A packCharts result above it must be treated like a failed texture allocation.
constexpr int kMaxAtlasHeight = 16384;

struct ChartRecord
{
    int index = 0;                             ///< chart number
    std::array<int, 4> rect{{0, 0, 0, 0}};     ///< x0, y0, x1, y1 in texels, inclusive, gutter included
    std::array<double, 4> uvBox{{0, 0, 0, 0}}; ///< minU, minV, maxU, maxV of the chart's coordinates
    double area = 0.0;                         ///< 3-D surface area of the chart's faces
    Eigen::Matrix3d transform = Eigen::Matrix3d::Identity(); ///< homogeneous 2-D placement
};

/// A run of columns whose first free row is level.
struct SkylineSegment
{
    int level = 0;
    int width = 0;
};

/// Fills area (sum of the chart's triangle areas) and uvBox (box of the chart coordinates of the
/// chart's vertices). False when the mesh has no "h:texcoords2D" or no chart properties.
bool measureChart(const TriMesh& mesh, std::array<double, 4>& uvBox, double& area, int chart);

/// The same as measureChart for every chart at once, in one pass over the mesh: records[k] gets
/// the box and area of chart records[k].index. False when measureChart would be.
bool measureCharts(const TriMesh& mesh, std::vector<ChartRecord>& records);

/// Whether a rectangle of width w can start at column x, row y on the skyline.
bool skylineFits(const std::vector<SkylineSegment>& skyline, int x, int y, int w);

/// Raises the skyline over columns x..x+w-1 to row y + h.
void skylinePlace(std::vector<SkylineSegment>& skyline, int x, int y, int w, int h);

/// Sorts records by area (largest first), gives each a rect whose area follows its share of
/// totalArea (at most 4080 texels wide and high, 8 texels of gutter) and returns the texture
/// height. A height above kMaxAtlasHeight means the atlas is too large.
int packCharts(std::vector<ChartRecord>& records, double totalArea);

/// Fills every record's transform (box centred in its rect with 4 texels of margin) and moves
/// every vertex's chart coordinates into [0, 1] x [0, 1] of a texture kAtlasWidth x height.
void placeChartCoordinates(TriMesh& mesh, std::vector<ChartRecord>& records, int height);

} // namespace Quendrix
