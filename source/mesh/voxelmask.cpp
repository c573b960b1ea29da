/*
 * Fills a voxel grid with 1 inside a closed mesh and 0 outside by parity: a ray runs along each
 * voxel column, and the state flips where it crosses the surface. Faces are first sorted into the
 * grid rows they span, so a column tests just its row's candidates. The crossing test projects a
 * triangle along the ray and settles points on shared edges by a fixed ownership rule, which keeps
 * the crossing count even on closed surfaces. The sorted crossing heights then drive the walk
 * through the column.
 */
#include "mesh/voxelmask.h"

#include "core/logging.h"
#include "core/mesh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

namespace Quendrix {

VolumeMask::VolumeMask(int nx, int ny, int nz, const VoxelGrid& grid)
    : TypedImage<unsigned char>(TypeCode::UnsignedByte, nx, ny, nz, 1), m_grid(grid)
{
    setSpacing(Eigen::Vector3d::Constant(grid.voxelSize));
}

namespace {

// A point projected along the ray: x is the column coordinate and y the row coordinate, whatever
// the walking axis.
struct Point2
{
    double x, y;
};

/// Twice the signed area of (a, b, p), evaluated with the edge's endpoints in a fixed order so
/// that two triangles sharing the edge get exactly opposite values.
double edgeFunction(const Point2& a, const Point2& b, const Point2& p)
{
    // Rounding depends on which endpoint is subtracted, so the lexicographically smaller one is
    // always the base and only the sign follows the direction. For a = (2, 0), b = (0, 0), p = (1,
    // 1) the ends are swapped, w is 2 and the result -2; with a and b exchanged it is 2.
    const bool swapped = b.x < a.x || (b.x == a.x && b.y < a.y);
    const Point2& s = swapped ? b : a;
    const Point2& e = swapped ? a : b;
    const double w = (e.x - s.x) * (p.y - s.y) - (e.y - s.y) * (p.x - s.x);
    return swapped ? -w : w;
}

/// Of the two directions along an edge, exactly one owns the points on it.
bool ownsEdge(const Point2& a, const Point2& b)
{
    // Upward edges own their points, as do horizontal ones running towards smaller x. Triangles on
    // opposite sides of a shared edge traverse it in opposite directions once both are
    // counter-clockwise, so one of them counts. On the same side they traverse it alike, so both
    // count or neither does, and parity holds either way.
    return b.y > a.y || (b.y == a.y && b.x < a.x);
}

/// Height of the triangle above p when the ray through p crosses it. Points on an edge shared
/// by two projected triangles count for exactly one of them, so a ray through a shared edge or
/// vertex of a closed surface still crosses it an even number of times.
bool crossingHeight(const Point2 (&q)[3], const double (&h)[3], const Point2& p, double& height)
{
    int order[3] = {0, 1, 2};
    const double area = edgeFunction(q[0], q[1], q[2]);
    // A triangle seen edge-on has no projected area to hit; the ray's parity is left to its
    // neighbours.
    if (area == 0.0)
        return false;
    // Makes the corner order counter-clockwise, so that inside means non-negative weights and
    // ownsEdge sees consistent directions.
    if (area < 0.0)
        std::swap(order[1], order[2]);

    double w[3];
    for (int e = 0; e < 3; ++e) {
        const Point2& a = q[order[(e + 1) % 3]];
        const Point2& b = q[order[(e + 2) % 3]];
        w[e] = edgeFunction(a, b, p); // weight of corner order[e]
        if (w[e] < 0.0 || (w[e] == 0.0 && !ownsEdge(a, b)))
            return false;
    }
    const double sum = w[0] + w[1] + w[2];
    // Interpolates with the edge weights. For corners (0, 0), (4, 0), (0, 4) with heights 1, 5, 9
    // and p = (1, 1), the weights are 8, 4, 4 and the height is (8 + 20 + 36) / 16 = 4.
    height = (w[0] * h[order[0]] + w[1] * h[order[1]] + w[2] * h[order[2]]) / sum;
    return true;
}

} // namespace

VolumeMask* computeVolumeMask(const Mesh* mesh, double voxelSize, int margin, int axis, int closeOdd)
{
    if (!mesh)
        return nullptr;
    // Written as a negated comparison so that NaN is rejected as well.
    if (!(voxelSize > 0.0) || !std::isfinite(voxelSize)) {
        LOG4CXX_ERROR(getLogger(), "Cannot compute a volume mask with voxel size " << voxelSize);
        return nullptr;
    }
    margin = std::max(margin, 0);
    // The second modulo step handles negative axes: -1 gives (-1 + 3) % 3 = 2. The columns and
    // rows then follow cyclically, here x and y.
    const int a = ((axis % 3) + 3) % 3; // walking direction
    const int u = (a + 1) % 3;          // columns
    const int v = (a + 2) % 3;          // rows

    Eigen::Vector3d lo = Eigen::Vector3d::Zero(), hi = Eigen::Vector3d::Zero();
    // Without vertices the box shrinks to the origin, and a positive margin still yields a mask of
    // zeros.
    if (!mesh->vertices.empty()) {
        lo = hi = mesh->vertices.front();
        for (const Eigen::Vector3d& p : mesh->vertices) {
            lo = lo.cwiseMin(p);
            hi = hi.cwiseMax(p);
        }
    }
    const Eigen::Vector3d extent = hi - lo;
    const Eigen::Vector3d center = 0.5 * (lo + hi);
    if (!extent.allFinite()) {
        LOG4CXX_ERROR(getLogger(), "Cannot compute a volume mask of a mesh with invalid coordinates");
        return nullptr;
    }

    int n[3];
    for (int d = 0; d < 3; ++d) {
        // Computed as double and checked before the conversion, since an out-of-range value cast
        // to int is undefined. An extent of 10 with voxel size 3 and margin 2 gives 2 + 3 = 5
        // voxels; a flat extent with margin 0 gives 0 and is refused.
        const double count = double(margin) + std::floor(extent[d] / voxelSize);
        if (count > double(std::numeric_limits<int>::max()) || count < 1.0) {
            LOG4CXX_ERROR(getLogger(), "Cannot compute a volume mask of "
                                           << extent[d] << " mm with voxel size " << voxelSize);
            return nullptr;
        }
        n[d] = int(count);
    }

    VoxelGrid grid;
    grid.voxelSize = voxelSize;
    // Centres the voxel centres on the box: 5 voxels of size 3 start 0.5 * 4 * 3 = 6 below the
    // middle and end 6 above it.
    for (int d = 0; d < 3; ++d)
        grid.origin[d] = center[d] - 0.5 * (n[d] - 1) * voxelSize;

    VolumeMask* mask = nullptr;
    try {
        mask = new VolumeMask(n[0], n[1], n[2], grid);
    } catch (const std::bad_alloc&) {
        LOG4CXX_ERROR(getLogger(), "Not enough memory for a volume mask of " << n[0] << " x " << n[1] << " x "
                                                                             << n[2] << " voxels");
        return nullptr;
    } catch (const std::length_error&) {
        LOG4CXX_ERROR(getLogger(), "A volume mask of " << n[0] << " x " << n[1] << " x " << n[2]
                                                       << " voxels is too large");
        return nullptr;
    }
    mask->fill(0);
    unsigned char* voxels = mask->pixels();

    // Per-face boxes once; faces naming missing vertices take no part.
    struct FaceBox
    {
        double min[3], max[3];
    };
    // Boxes of skipped faces are never read, because those faces enter no row.
    std::vector<FaceBox> boxes(mesh->faces.size());
    std::vector<std::vector<int>> rowFaces(static_cast<size_t>(n[v]));
    const int vertexCount = int(mesh->vertices.size());
    for (size_t f = 0; f < mesh->faces.size(); ++f) {
        const Eigen::Vector3i& face = mesh->faces[f];
        if ((face.array() < 0).any() || (face.array() >= vertexCount).any())
            continue;
        FaceBox& b = boxes[f];
        for (int d = 0; d < 3; ++d) {
            b.min[d] = b.max[d] = mesh->vertices[size_t(face[0])][d];
            for (int c = 1; c < 3; ++c) {
                b.min[d] = std::min(b.min[d], mesh->vertices[size_t(face[c])][d]);
                b.max[d] = std::max(b.max[d], mesh->vertices[size_t(face[c])][d]);
            }
        }
        // Rows with min <= y <= max; the range is widened by one and checked exactly. The bounds
        // are closed: a ray on a face's box side may still meet the face on an edge it owns.
        const double first = std::floor((b.min[v] - grid.origin[v]) / voxelSize);
        const double last = std::ceil((b.max[v] - grid.origin[v]) / voxelSize);
        // Clamping to the grid leaves j1 below j0 for a face wholly outside the rows, so the loop
        // does not run. With origin 0 and voxel size 2, a face from 3 to 7 gives rows 1 to 4, of
        // which the exact check keeps 2 and 3 (y = 4 and 6).
        const int j0 = int(std::max(0.0, first));
        const int j1 = int(std::min(double(n[v] - 1), last));
        for (int j = j0; j <= j1; ++j) {
            const double y = grid.origin[v] + j * voxelSize;
            if (b.min[v] <= y && y <= b.max[v])
                rowFaces[size_t(j)].push_back(int(f));
        }
    }

    // Steps in the voxel array per axis, which let the same walk serve all three directions;
    // size_t keeps the products from overflowing int.
    const size_t stride[3] = {1, size_t(n[0]), size_t(n[0]) * size_t(n[1])};
    // Half a voxel inside the chosen box side: centre 0, extent 10, voxel size 2 and closeOdd 1
    // give 5 - 1 = 4.
    const double closeHeight = center[a] + closeOdd * (0.5 * extent[a] - 0.5 * voxelSize);
    long long oddColumns = 0;
    std::vector<double> crossings;
    for (int j = 0; j < n[v]; ++j) {
        const std::vector<int>& candidates = rowFaces[size_t(j)];
        if (candidates.empty())
            continue;
        const double y = grid.origin[v] + j * voxelSize;
        for (int i = 0; i < n[u]; ++i) {
            const double x = grid.origin[u] + i * voxelSize;
            crossings.clear();
            for (int f : candidates) {
                const FaceBox& b = boxes[size_t(f)];
                if (!(b.min[u] <= x && x <= b.max[u]))
                    continue;
                const Eigen::Vector3i& face = mesh->faces[size_t(f)];
                Point2 q[3];
                double h[3];
                for (int c = 0; c < 3; ++c) {
                    const Eigen::Vector3d& p = mesh->vertices[size_t(face[c])];
                    q[c] = {p[u], p[v]};
                    h[c] = p[a];
                }
                double height;
                if (crossingHeight(q, h, {x, y}, height))
                    crossings.push_back(height);
            }
            if (crossings.empty())
                continue;
            if (crossings.size() % 2 != 0) {
                if (closeOdd != 0)
                    crossings.push_back(closeHeight);
                // Still odd means closeOdd is 0. The column keeps the zeros from fill.
                if (crossings.size() % 2 != 0) {
                    ++oddColumns;
                    continue;
                }
            }
            // Crossings arrive in face order, and the closing height was merely appended, while
            // the walk below needs them ascending.
            std::sort(crossings.begin(), crossings.end());

            const size_t base = size_t(i) * stride[u] + size_t(j) * stride[v];
            bool inside = false;
            size_t next = 0;
            for (int k = 0; k < n[a]; ++k) {
                const double z = grid.origin[a] + k * voxelSize;
                // A voxel centre exactly on a crossing still counts as before it. With crossings
                // 1.5 and 4.5 and centres 0 to 5, voxels 2, 3 and 4 become 1.
                if (next < crossings.size() && z > crossings[next]) {
                    inside = !inside;
                    ++next;
                }
                voxels[base + size_t(k) * stride[a]] = inside ? 1 : 0;
            }
        }
    }
    if (oddColumns != 0)
        LOG4CXX_WARN(getLogger(),
                     "Encountered " << oddColumns << " odd intersections during mask computation.");
    return mask;
}

} // namespace Quendrix
