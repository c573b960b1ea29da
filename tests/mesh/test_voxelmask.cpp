// Voxel mask of closed meshes and the chamfer distance map over it.

#include "core/mesh.h"
#include "mesh/distancemap.h"
#include "mesh/voxelmask.h"

#include "logcapture.h"
#include "meshshapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

using Eigen::Vector3d;
using Eigen::Vector3i;
using Quendrix::DistanceMap;
using Quendrix::Mesh;
using Quendrix::VolumeMask;

namespace {

/// A closed 12-triangle box between lo and hi, faces wound outward. Every face is split along the
/// diagonal through its lowest corner, so rays through voxel centres meet shared edges.
Mesh box(const Vector3d& lo, const Vector3d& hi)
{
    Mesh m;
    for (int i = 0; i < 8; ++i)
        m.vertices.push_back(
            Vector3d(i & 1 ? hi.x() : lo.x(), i & 2 ? hi.y() : lo.y(), i & 4 ? hi.z() : lo.z()));
    m.faces = {Vector3i(0, 2, 3), Vector3i(0, 3, 1), Vector3i(4, 5, 7), Vector3i(4, 7, 6),
               Vector3i(0, 1, 5), Vector3i(0, 5, 4), Vector3i(2, 6, 7), Vector3i(2, 7, 3),
               Vector3i(0, 4, 6), Vector3i(0, 6, 2), Vector3i(1, 3, 7), Vector3i(1, 7, 5)};
    m.updateBoundingBox();
    return m;
}

unsigned char at(const VolumeMask& mask, int i, int j, int k)
{
    return mask.pixels()[(size_t(k) * mask.height() + j) * mask.width() + i];
}

float at(const DistanceMap& map, int i, int j, int k)
{
    return map.pixels()[(size_t(k) * map.height() + j) * map.width() + i];
}

/// Number of voxels whose value differs from "centre strictly inside the box".
int mismatches(const VolumeMask& mask, const Vector3d& lo, const Vector3d& hi)
{
    int wrong = 0;
    for (int k = 0; k < mask.slices(); ++k)
        for (int j = 0; j < mask.height(); ++j)
            for (int i = 0; i < mask.width(); ++i) {
                const Vector3d c = mask.grid().voxelCenter(i, j, k);
                const bool inside = (c.array() > lo.array()).all() && (c.array() < hi.array()).all();
                wrong += (at(mask, i, j, k) == 1) != inside;
            }
    return wrong;
}

} // namespace

TEST(VolumeMask, GridIsCentredOnTheMeshBox)
{
    struct Case
    {
        Vector3d lo, hi;
        int size;
        double firstCentre; // x, y and z of the centre of voxel (0, 0, 0)
    };
    const Case cases[] = {
        {Vector3d::Constant(-50), Vector3d::Constant(50), 20, -95},
        {Vector3d::Constant(0), Vector3d::Constant(100), 20, -45},
        {Vector3d::Constant(-47.5), Vector3d::Constant(47.5), 19, -90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstCentre);
        Mesh m = box(c.lo, c.hi);
        std::unique_ptr<VolumeMask> mask(Quendrix::computeVolumeMask(&m, 10.0, 10, 2, 0));
        ASSERT_TRUE(mask);
        EXPECT_EQ(mask->width(), c.size);
        EXPECT_EQ(mask->height(), c.size);
        EXPECT_EQ(mask->slices(), c.size);
        EXPECT_EQ(mask->channels(), 1);
        EXPECT_EQ(mask->spacing(), Vector3d::Constant(10.0));
        EXPECT_TRUE(mask->grid().voxelCenter(0, 0, 0).isApprox(Vector3d::Constant(c.firstCentre)));
        const int last = c.size - 1;
        // Margin split evenly: the box centre is the grid centre.
        EXPECT_TRUE((mask->grid().voxelCenter(0, 0, 0) + mask->grid().voxelCenter(last, last, last))
                        .isApprox(c.lo + c.hi));
        EXPECT_TRUE(mask->grid().toVoxel(mask->grid().voxelCenter(3, 4, 5)).isApprox(Vector3d(3, 4, 5)));
    }
}

// The mask of a closed box holds exactly the voxels whose centres lie inside it, so its shell is
// closed on all six sides, whichever axis the rays run along and wherever the box lies.
TEST(VolumeMask, ClosedBoxIsFilledAndClosedOnAllSides)
{
    struct Case
    {
        Vector3d lo, hi;
    };
    const Case cases[] = {
        {Vector3d::Constant(-50), Vector3d::Constant(50)},
        {Vector3d(-47, 3, 100), Vector3d(33, 64, 161)},
        {Vector3d(-50, -20, -35), Vector3d(50, 20, 35)},
    };
    for (const Case& c : cases) {
        for (int axis : {0, 1, 2, 5}) {
            SCOPED_TRACE("axis " + std::to_string(axis) + ", box from " + std::to_string(c.lo.x()));
            Mesh m = box(c.lo, c.hi);
            const Mesh before = m;
            QxTest::LogCapture log;
            std::unique_ptr<VolumeMask> mask(Quendrix::computeVolumeMask(&m, 10.0, 10, axis, 0));
            ASSERT_TRUE(mask);
            EXPECT_EQ(mismatches(*mask, c.lo, c.hi), 0);
            EXPECT_FALSE(log.contains("odd intersections"));
            EXPECT_EQ(m.vertices, before.vertices);
        }
    }
    // Six sides, spelled out for the centred cube: voxels 5..14 inside, 4 and 15 outside.
    Mesh cube = box(Vector3d::Constant(-50), Vector3d::Constant(50));
    std::unique_ptr<VolumeMask> mask(Quendrix::computeVolumeMask(&cube, 10.0, 10, 2, 0));
    ASSERT_TRUE(mask);
    for (int a = 5; a <= 14; ++a)
        for (int b = 5; b <= 14; ++b) {
            EXPECT_EQ(at(*mask, 4, a, b), 0);
            EXPECT_EQ(at(*mask, 15, a, b), 0);
            EXPECT_EQ(at(*mask, a, 4, b), 0);
            EXPECT_EQ(at(*mask, a, 15, b), 0);
            EXPECT_EQ(at(*mask, a, b, 4), 0);
            EXPECT_EQ(at(*mask, a, b, 15), 0);
            EXPECT_EQ(at(*mask, 5, a, b), 1);
            EXPECT_EQ(at(*mask, 14, a, b), 1);
            EXPECT_EQ(at(*mask, a, 5, b), 1);
            EXPECT_EQ(at(*mask, a, 14, b), 1);
            EXPECT_EQ(at(*mask, a, b, 5), 1);
            EXPECT_EQ(at(*mask, a, b, 14), 1);
        }
}

// The sphere's edges on the planes x = 0 and y = 0 project onto lines of voxel centres: a ray
// along such an edge meets it where the two faces' boxes touch, and exactly one face owns it.
TEST(VolumeMask, RaysAlongProjectedEdgesCrossOnce)
{
    const double radius = 50;
    for (int axis : {0, 1, 2}) {
        SCOPED_TRACE("axis " + std::to_string(axis));
        Mesh sphere = QxTest::icosphere(Vector3d::Zero(), radius, 4);
        QxTest::LogCapture log;
        std::unique_ptr<VolumeMask> mask(Quendrix::computeVolumeMask(&sphere, 1000.0 / 256, 10, axis, 0));
        ASSERT_TRUE(mask);
        ASSERT_DOUBLE_EQ(0.0, mask->grid().voxelCenter(17, 17, 17).norm()); // centres on x = 0 and y = 0
        int wrong = 0;
        for (int k = 0; k < mask->slices(); ++k)
            for (int j = 0; j < mask->height(); ++j)
                for (int i = 0; i < mask->width(); ++i) {
                    // The faces lie up to 0.5 mm inside the sphere; nearer voxels may go either way.
                    const double r = mask->grid().voxelCenter(i, j, k).norm();
                    if (std::abs(r - radius) > 1.0)
                        wrong += (at(*mask, i, j, k) == 1) != (r < radius);
                }
        EXPECT_EQ(0, wrong);
        EXPECT_FALSE(log.contains("odd intersections"));
    }
}

// One top triangle missing: the columns under it cross the surface once. They stay empty and are
// counted, unless closeOdd adds the missing crossing at the top.
TEST(VolumeMask, OddColumns)
{
    Mesh m = box(Vector3d::Constant(-50), Vector3d::Constant(50));
    m.faces.erase(m.faces.begin() + 2); // (4, 5, 7): half of the top

    QxTest::LogCapture log;
    std::unique_ptr<VolumeMask> open(Quendrix::computeVolumeMask(&m, 10.0, 10, 2, 0));
    ASSERT_TRUE(open);
    int emptyColumns = 0;
    for (int j = 5; j <= 14; ++j)
        for (int i = 5; i <= 14; ++i)
            emptyColumns += at(*open, i, j, 10) == 0;
    // 45 centres lie strictly under the missing triangle; the 10 on its diagonal belong to one
    // of the two top triangles.
    EXPECT_TRUE(emptyColumns == 45 || emptyColumns == 55) << emptyColumns;
    EXPECT_TRUE(log.contains("Encountered " + std::to_string(emptyColumns) +
                             " odd intersections during mask computation."))
        << log.all();

    log.clear();
    std::unique_ptr<VolumeMask> closed(Quendrix::computeVolumeMask(&m, 10.0, 10, 2, 1));
    ASSERT_TRUE(closed);
    EXPECT_EQ(mismatches(*closed, Vector3d::Constant(-50), Vector3d::Constant(50)), 0);
    EXPECT_FALSE(log.contains("odd intersections"));
}

// A slab 2 mm thick lies between two voxel centres: both crossings flip the flag, one per voxel,
// so the column holds exactly the voxel above the slab.
TEST(VolumeMask, ThinPartFlipsAtSuccessiveVoxels)
{
    Mesh m = box(Vector3d(-50, -50, 1), Vector3d(50, 50, 3));
    std::unique_ptr<VolumeMask> mask(Quendrix::computeVolumeMask(&m, 10.0, 10, 2, 0));
    ASSERT_TRUE(mask);
    ASSERT_EQ(mask->slices(), 10);
    for (int k = 0; k < mask->slices(); ++k) {
        const double z = mask->grid().voxelCenter(0, 0, k).z();
        EXPECT_EQ(at(*mask, 10, 10, k), std::abs(z - 7.0) < 1e-9 ? 1 : 0) << z;
    }
}

TEST(VolumeMask, BadInput)
{
    Mesh m = box(Vector3d::Constant(-50), Vector3d::Constant(50));
    QxTest::LogCapture log;
    EXPECT_EQ(Quendrix::computeVolumeMask(nullptr, 10.0, 10, 2, 0), nullptr);
    EXPECT_EQ(Quendrix::computeVolumeMask(&m, 0.0, 10, 2, 0), nullptr);
    EXPECT_EQ(Quendrix::computeVolumeMask(&m, -1.0, 10, 2, 0), nullptr);
    EXPECT_EQ(Quendrix::computeVolumeMask(&m, 1e-9, 10, 2, 0), nullptr); // far too many voxels
    EXPECT_GE(log.count("volume mask"), 3) << log.all();

    m.faces.push_back(Vector3i(0, 1, 99)); // names a missing vertex: ignored
    std::unique_ptr<VolumeMask> mask(Quendrix::computeVolumeMask(&m, 10.0, 10, 2, 0));
    ASSERT_TRUE(mask);
    EXPECT_EQ(mismatches(*mask, Vector3d::Constant(-50), Vector3d::Constant(50)), 0);
}

TEST(DistanceMap, ChamferDistances)
{
    Quendrix::VoxelGrid grid;
    grid.origin = Vector3d(-20, -20, -20);
    grid.voxelSize = 10;

    // One-voxel-thick inside layer: every inside voxel touches the outside through a face.
    {
        VolumeMask mask(5, 5, 5, grid);
        mask.fill(0);
        for (int j = 0; j < 5; ++j)
            for (int i = 0; i < 5; ++i)
                mask.pixels()[(2 * 5 + j) * 5 + i] = 1;
        std::unique_ptr<DistanceMap> map(Quendrix::computeDistanceMap(&mask, true));
        ASSERT_TRUE(map);
        EXPECT_TRUE(map->grid().origin.isApprox(grid.origin));
        EXPECT_EQ(map->spacing(), Vector3d::Constant(10.0));
        for (int k = 0; k < 5; ++k)
            for (int j = 0; j < 5; ++j)
                for (int i = 0; i < 5; ++i)
                    EXPECT_FLOAT_EQ(at(*map, i, j, k), k == 2 ? 0.9016f : 0.0f);
    }
    // A single source in the middle: face, edge and corner weights, and sums along a line.
    {
        VolumeMask mask(7, 7, 7, grid);
        mask.fill(0);
        mask.pixels()[(3 * 7 + 3) * 7 + 3] = 1;
        std::unique_ptr<DistanceMap> map(Quendrix::computeDistanceMap(&mask, false));
        ASSERT_TRUE(map);
        EXPECT_FLOAT_EQ(at(*map, 3, 3, 3), 0.0f);
        EXPECT_FLOAT_EQ(at(*map, 4, 3, 3), 0.9016f);
        EXPECT_FLOAT_EQ(at(*map, 3, 2, 3), 0.9016f);
        EXPECT_FLOAT_EQ(at(*map, 3, 3, 2), 0.9016f);
        EXPECT_FLOAT_EQ(at(*map, 4, 4, 3), 1.289f);
        EXPECT_FLOAT_EQ(at(*map, 2, 3, 4), 1.289f);
        EXPECT_FLOAT_EQ(at(*map, 2, 2, 2), 1.615f);
        EXPECT_FLOAT_EQ(at(*map, 4, 4, 4), 1.615f);
        EXPECT_NEAR(at(*map, 6, 3, 3), 3 * 0.9016f, 1e-5);
        EXPECT_NEAR(at(*map, 0, 0, 0), 3 * 1.615f, 1e-5);
    }
    // No outside voxel at all: nothing is reached.
    {
        VolumeMask mask(4, 3, 2, grid);
        mask.fill(1);
        std::unique_ptr<DistanceMap> map(Quendrix::computeDistanceMap(&mask, true));
        ASSERT_TRUE(map);
        for (int n = 0; n < 4 * 3 * 2; ++n)
            EXPECT_FLOAT_EQ(map->pixels()[n], 1e10f);
    }
    EXPECT_EQ(Quendrix::computeDistanceMap(nullptr, true), nullptr);
}

// The mask of a box and its distance map agree on the voxel frame.
TEST(DistanceMap, FollowsTheMaskOfAMesh)
{
    Mesh m = box(Vector3d::Constant(-50), Vector3d::Constant(50));
    std::unique_ptr<VolumeMask> mask(Quendrix::computeVolumeMask(&m, 10.0, 10, 2, 0));
    ASSERT_TRUE(mask);
    std::unique_ptr<DistanceMap> map(Quendrix::computeDistanceMap(mask.get(), true));
    ASSERT_TRUE(map);
    EXPECT_TRUE(map->grid().origin.isApprox(mask->grid().origin));
    EXPECT_FLOAT_EQ(at(*map, 5, 9, 9), 0.9016f);       // on the shell
    EXPECT_NEAR(at(*map, 9, 9, 9), 5 * 0.9016f, 1e-5); // 5 face steps to the nearest outside voxel
    EXPECT_FLOAT_EQ(at(*map, 2, 2, 2), 0.0f);
}
