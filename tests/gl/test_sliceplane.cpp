// Plane geometry of the slice display: default planes, dominant axis, plane-plane segments and
// segment crossings.
#include "gl/sliceplane.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Quendrix;
using Eigen::Vector3d;

namespace {

// Keeps the axes of the default plane and replaces the translation column, so the rectangle moves
// without turning.
SlicePlane planeAt(int orientation, const Vector3d& centre, double width, double height)
{
    Eigen::Matrix4d matrix = slicePlaneForOrientation(orientation).matrix();
    matrix.block<3, 1>(0, 3) = centre;
    return SlicePlane(matrix, width, height);
}

// The columns hold x axis, y axis, normal and centre, and the last row stays 0 0 0 1 from the
// identity. The vectors are used as given, neither normalised nor checked for being perpendicular.
SlicePlane planeFromAxes(const Vector3d& x, const Vector3d& y, const Vector3d& normal, const Vector3d& centre,
                         double width, double height)
{
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    matrix.block<3, 1>(0, 0) = x;
    matrix.block<3, 1>(0, 1) = y;
    matrix.block<3, 1>(0, 2) = normal;
    matrix.block<3, 1>(0, 3) = centre;
    return SlicePlane(matrix, width, height);
}

// Measures the length of the difference vector, so the tolerance bounds the whole distance and not
// each component.
void expectNear(const Vector3d& actual, const Vector3d& expected, double tolerance = 1e-9)
{
    EXPECT_LT((actual - expected).norm(), tolerance)
        << "actual (" << actual.transpose() << "), expected (" << expected.transpose() << ")";
}

} // namespace

TEST(SlicePlane, DefaultPlanesByOrientation)
{
    struct Case
    {
        int orientation;
        Vector3d x, y, normal;
    };
    // In each row the normal is x cross y; for orientation 1, (0, 1, 0) cross (0, 0, -1) gives
    // (-1, 0, 0). The values 3 and -1 lie outside the known orientations and yield the same plane
    // as 0.
    const std::vector<Case> cases = {
        {0, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {1, {0, 1, 0}, {0, 0, -1}, {-1, 0, 0}},
        {2, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {3, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {-1, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation));
        const SlicePlane plane = slicePlaneForOrientation(c.orientation);
        // Exact comparison works because the entries are plain 0, 1 and -1.
        EXPECT_EQ(plane.xAxis(), c.x);
        EXPECT_EQ(plane.yAxis(), c.y);
        EXPECT_EQ(plane.normal(), c.normal);
        EXPECT_EQ(plane.center(), Vector3d::Zero());
        EXPECT_EQ(plane.matrix().row(3), Eigen::RowVector4d(0, 0, 0, 1));
        EXPECT_EQ(plane.width(), 0.0);
        EXPECT_EQ(plane.height(), 0.0);
    }
}

TEST(SlicePlane, DominantAxisTiesGoToTheLowerAxis)
{
    struct Case
    {
        Vector3d normal;
        int axis;
    };
    // The largest absolute component wins, so (0, 0.3, -0.9) gives axis 2. On a tie the lower
    // index is kept: (0, 0.7, 0.7) gives 1, and the zero vector gives 0.
    const std::vector<Case> cases = {
        {{0.6, 0.6, 0.5}, 0},  {{0.5, 0.5, 0.5}, 0}, {{0, 0.3, -0.9}, 2}, {{0.1, -0.8, 0.2}, 1},
        {{-0.9, 0.1, 0.1}, 0}, {{0, 0.7, 0.7}, 1},   {{0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "normal " << c.normal.transpose());
        // The x and y axes stay fixed and need not be perpendicular to the normal, since the
        // normal alone decides the result.
        const SlicePlane plane = planeFromAxes({1, 0, 0}, {0, 1, 0}, c.normal, Vector3d::Zero(), 1, 1);
        EXPECT_EQ(plane.getDominantAxis(), c.axis);
        EXPECT_EQ(SlicePlane::dominantAxis(c.normal), c.axis);
    }
}

TEST(SlicePlane, IntersectPlaneClipsToTheShorterInterval)
{
    // Tilted plane through the corner (0, -50, 50) of the sagittal square: the line enters there
    // and leaves through the opposite edge, so the square reports three crossed edges.
    const Vector3d tilt = Vector3d(0, 5, 12) / 13.0;
    const Vector3d corner(0, -50, 50);
    const SlicePlane tiltedThroughCorner =
        planeFromAxes({1, 0, 0}, tilt.cross(Vector3d(1, 0, 0)), tilt, corner, 1000, 1000);
    // The point of the intersection line nearest the origin. It has x = 0 and therefore lies in
    // the sagittal plane as well; tiltedD is the unit direction of the line, perpendicular to the
    // tilted normal.
    const Vector3d tiltedP0 = tilt.dot(corner) * tilt;
    const Vector3d tiltedD = Vector3d(0, 12, -5) / 13.0;

    struct Case
    {
        std::string name;
        SlicePlane self, other;
        Vector3d p1, p2;
    };
    // Width and height count from the centre to the edge. In the first case the axial rectangle
    // reaches y = 50 and the sagittal one y = 100, so the ends are at 50 and -50; a sagittal width
    // of 20 shortens them to 20. The order of the ends is not fixed. Without a usable pair of edge
    // crossings, p1 is the point of the line nearest the origin and p2 lies one unit further
    // along, as in (5, 0, 10) and (5, 1, 10).
    const std::vector<Case> cases = {
        {"axial and sagittal through the origin",
         planeAt(0, {0, 0, 0}, 100, 50),
         planeAt(1, {0, 0, 0}, 100, 50),
         {0, 50, 0},
         {0, -50, 0}},
        {"offset planes",
         planeAt(0, {0, 0, 10}, 100, 50),
         planeAt(1, {5, 0, 0}, 100, 50),
         {5, 50, 10},
         {5, -50, 10}},
        {"the other rectangle is shorter",
         planeAt(0, {0, 0, 10}, 100, 50),
         planeAt(1, {5, 0, 0}, 20, 50),
         {5, -20, 10},
         {5, 20, 10}},
        {"default planes without extent",
         slicePlaneForOrientation(0),
         slicePlaneForOrientation(2),
         {0, 0, 0},
         {1, 0, 0}},
        {"line misses the other rectangle",
         planeAt(0, {0, 0, 10}, 100, 50),
         planeAt(1, {5, 0, 50}, 100, 10),
         {5, 0, 10},
         {5, 1, 10}},
        {"line through a corner of the other rectangle", tiltedThroughCorner, planeAt(1, {0, 0, 0}, 50, 50),
         tiltedP0, tiltedP0 + tiltedD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Start values that match no expected end, so a result that was not written is noticed.
        Vector3d p1(7, 7, 7), p2(7, 7, 7);
        // The return value says that the planes meet, not that the rectangles do: it is true for
        // the missed rectangle and for planes without extent too.
        ASSERT_TRUE(c.self.intersectPlane(c.other, p1, p2));
        expectNear(p1, c.p1);
        expectNear(p2, c.p2);
    }
}

TEST(SlicePlane, ParallelPlanesDoNotIntersect)
{
    const Vector3d untouched(1, 2, 3);
    // The second pair lies in one and the same plane, which also counts as no intersection because
    // there is no single line to return.
    const std::vector<std::pair<SlicePlane, SlicePlane>> pairs = {
        {planeAt(0, {0, 0, 0}, 10, 10), planeAt(0, {0, 0, 5}, 10, 10)},
        {planeAt(1, {0, 0, 0}, 10, 10), planeAt(1, {0, 0, 0}, 20, 20)},
        // Opposite normals are parallel too.
        {planeAt(0, {0, 0, 0}, 10, 10), planeFromAxes({1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {0, 0, 3}, 10, 10)},
    };
    for (const auto& pair : pairs) {
        Vector3d p1 = untouched, p2 = untouched;
        EXPECT_FALSE(pair.first.intersectPlane(pair.second, p1, p2));
        // On failure the outputs keep the caller's values.
        EXPECT_EQ(p1, untouched);
        EXPECT_EQ(p2, untouched);
    }
}

TEST(SlicePlane, IntersectSegment)
{
    // The axial plane z = 10 (unbounded here although its rectangle is tiny).
    const SlicePlane plane = planeAt(0, {3, 4, 10}, 1, 1);
    struct Case
    {
        std::string name;
        Vector3d a, b;
        bool result;
        bool written;
        double t;
        Vector3d point;
    };
    // t is the position along a to b at which z reaches 10: from 0 to 40 that is 10 / 40 = 0.25.
    // Both ends count as hits, t = 0 and t = 1. Outside that range the result is false, but t and
    // the point on the extended line are still written, as with 10 / 5 = 2. A rise of 0.0009 over
    // a length of 50 is treated as parallel.
    const std::vector<Case> cases = {
        {"crossing in the middle", {0, 0, 0}, {0, 0, 20}, true, true, 0.5, {0, 0, 10}},
        {"far from the rectangle", {500, -300, 0}, {500, -300, 40}, true, true, 0.25, {500, -300, 10}},
        {"ends on the plane", {1, 1, 0}, {1, 1, 10}, true, true, 1.0, {1, 1, 10}},
        {"starts on the plane", {1, 1, 10}, {1, 1, 30}, true, true, 0.0, {1, 1, 10}},
        {"stops short", {0, 0, 0}, {0, 0, 5}, false, true, 2.0, {0, 0, 10}},
        {"points away", {0, 0, 0}, {0, 0, -5}, false, true, -2.0, {0, 0, 10}},
        {"parallel", {0, 0, 0}, {50, 50, 0}, false, false, 0, {}},
        {"nearly parallel", {0, 0, 0}, {50, 0, 0.0009}, false, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vector3d point(-7, -7, -7);
        double t = -99.0;
        EXPECT_EQ(plane.intersectSegment(c.a, c.b, point, t), c.result);
        // Tested apart from the return value, because a false result can come with outputs written
        // or with outputs left alone.
        if (c.written) {
            EXPECT_NEAR(t, c.t, 1e-12);
            expectNear(point, c.point);
        } else {
            EXPECT_EQ(t, -99.0);
            EXPECT_EQ(point, Vector3d(-7, -7, -7));
        }
    }
}
