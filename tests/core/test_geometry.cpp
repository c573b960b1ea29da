/*
 * Checks plane fitting, line-plane and triangle-plane intersection and point-triangle distance
 * from the geometry header. Small shapes with hand-worked answers pin down the return codes, the
 * output values and what happens to outputs on failure. For the distance, a second implementation
 * in the anonymous namespace gives a reference value, which is compared on thousands of random
 * points and on zero-area triangles. The fit returns 0 on success, while the intersection
 * functions return 0 for no hit and 1 for a hit, so the two conventions must not be mixed up.
 */
#include "core/geometry.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

using namespace Quendrix;
using Eigen::Vector3d;
using Eigen::Vector4d;

namespace {

// Independent reference: the projection onto the plane when it falls inside, else the
// nearest edge.
double segmentDistance(const Vector3d& p, const Vector3d& a, const Vector3d& b)
{
    const Vector3d d = b - a;
    const double len2 = d.squaredNorm();
    // Clamping keeps the foot of the perpendicular between a and b. When a equals b the division
    // would be 0/0, so u becomes 0 and the result is the distance to that single point.
    const double u = len2 > 0 ? std::clamp((p - a).dot(d) / len2, 0.0, 1.0) : 0.0;
    return (a + u * d - p).norm();
}

// Takes the smallest of the three edge distances and, where the projection q falls inside, the
// distance to the plane. For p = (2, 3, 4) and the triangle (0,0,0), (10,0,0), (0,10,0) the
// nearest edge is about 4.47 away, but q = (2, 3, 0) is inside, so the answer is 4.
double referenceDistance(const Vector3d& p, const Vector3d& a, const Vector3d& b, const Vector3d& c)
{
    double best = std::min({segmentDistance(p, a, b), segmentDistance(p, b, c), segmentDistance(p, c, a)});
    const Vector3d n = (b - a).cross(c - a);
    // A zero normal cannot be normalized, so a triangle without area is judged by its edges alone.
    if (n.squaredNorm() > 1e-20) {
        const Vector3d un = n.normalized();
        const Vector3d q = p - un.dot(p - a) * un;
        // Each product is non-negative when q lies on the inner side of that edge. As n comes from
        // the same winding as the edges, the test works for both orientations.
        const bool inside = (b - a).cross(q - a).dot(n) >= 0 && (c - b).cross(q - b).dot(n) >= 0 &&
                            (a - c).cross(q - c).dot(n) >= 0;
        if (inside)
            best = std::min(best, (p - q).norm());
    }
    return best;
}

} // namespace

TEST(PlaneFit, SquareInPlaneZ5)
{
    const std::vector<Vector3d> square = {{0, 0, 5}, {100, 0, 5}, {100, 100, 5}, {0, 100, 5}};
    Vector4d plane;
    double residual = -1;
    ASSERT_EQ(fitPlaneLeastSquares(square, &plane, &residual), 0);
    // The fit may return either normal, so the sign is left open: (0, 0, 1) goes with offset -5
    // and (0, 0, -1) with offset 5, and both satisfy the check on plane(3).
    EXPECT_NEAR(std::abs(plane(2)), 1.0, 1e-12);
    EXPECT_NEAR(plane(0), 0.0, 1e-12);
    EXPECT_NEAR(plane(1), 0.0, 1e-12);
    EXPECT_NEAR(plane(3), -5.0 * plane(2), 1e-9);
    EXPECT_NEAR(residual, 0.0, 1e-9);
}

TEST(PlaneFit, TiltedPlaneFarFromOriginIsRecovered)
{
    // Coordinates around 10 m from the origin keep the normal exact thanks to centring.
    const Vector3d normal = Vector3d(1, -2, 3).normalized();
    const Vector3d u = normal.unitOrthogonal();
    const Vector3d v = normal.cross(u);
    const Vector3d origin(10000, -8000, 12000);
    std::vector<Vector3d> points;
    // The 30 points span 185 units along u and 92 along v, little compared with their distance
    // from the origin. Squares of the raw coordinates would drown that spread.
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 5; ++j)
            points.push_back(origin + (i * 37.0) * u + (j * 23.0 - 40.0) * v);
    Vector4d plane;
    double residual = -1;
    ASSERT_EQ(fitPlaneLeastSquares(points, &plane, &residual), 0);
    const Vector3d fitted = plane.head<3>();
    EXPECT_NEAR(std::abs(fitted.dot(normal)), 1.0, 1e-10);
    EXPECT_NEAR(fitted.norm(), 1.0, 1e-12);
    for (const auto& p : points)
        EXPECT_NEAR(fitted.dot(p) + plane(3), 0.0, 1e-6);
    EXPECT_LT(residual, 1e-6);
}

TEST(PlaneFit, ResidualIsMeanAbsoluteDistance)
{
    // The corners alternate between 1 above and 1 below z = 0, which is the best plane. The mean
    // of the absolute distances is 1, whereas signed distances would cancel to 0.
    const std::vector<Vector3d> warped = {{0, 0, 1}, {10, 0, -1}, {10, 10, 1}, {0, 10, -1}};
    Vector4d plane;
    double residual = -1;
    ASSERT_EQ(fitPlaneLeastSquares(warped, &plane, &residual), 0);
    EXPECT_NEAR(std::abs(plane(2)), 1.0, 1e-9);
    EXPECT_NEAR(plane(3), 0.0, 1e-9);
    EXPECT_NEAR(residual, 1.0, 1e-9);

    // Both outputs are optional.
    EXPECT_EQ(fitPlaneLeastSquares(warped), 0);
}

TEST(PlaneFit, UndeterminedPlaneFailsAndLeavesOutputs)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Too few points, coincident points, collinear points and a NaN coordinate: none of them fixes
    // a plane.
    const std::vector<std::vector<Vector3d>> cases = {
        {},
        {{1, 2, 3}},
        {{1, 2, 3}, {4, 5, 6}},
        {{7, 7, 7}, {7, 7, 7}, {7, 7, 7}},
        {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}},
        {{-50, 10, 3}, {0, 10, 3}, {25, 10, 3}, {50, 10, 3}, {1000, 10, 3}},
        {{0, 0, 0}, {1, 0, 0}, {0, nan, 0}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // The 9s must survive, so a failing fit may not write partial results into the caller's
        // variables.
        Vector4d plane(9, 9, 9, 9);
        double residual = 9;
        EXPECT_NE(fitPlaneLeastSquares(cases[i], &plane, &residual), 0) << "case " << i;
        EXPECT_EQ(plane, Vector4d(9, 9, 9, 9)) << "case " << i;
        EXPECT_EQ(residual, 9) << "case " << i;
    }
}

// Result 1 is a single hit, 0 a parallel line off the plane and 2 a line within the plane. The
// parameter t counts in lengths of the unnormalized direction: with direction (0, 0, 10) the plane
// z = 4 is met at t = 0.4, whatever the length of the plane's normal.
TEST(GeometryLine, IntersectPlaneCases)
{
    const Geometry::Line line(Vector3d(0, 0, 0), Vector3d(0, 0, 10));
    EXPECT_EQ(line.direction, Vector3d(0, 0, 10));

    struct Case
    {
        Vector3d point, normal;
        int result;
        float t;
        Vector3d hit;
    };
    const Case cases[] = {
        {{0, 0, 4}, {0, 0, 2}, 1, 0.4f, {0, 0, 4}},
        {{0, 0, 20}, {0, 0, -1}, 1, 2.0f, {0, 0, 20}},  // beyond the end: t is not limited
        {{1, 0, 0}, {1, 0, 0}, 0, -7.0f, {-7, -7, -7}}, // parallel and off: outputs untouched
        {{0, 5, 0}, {1, 0, 0}, 2, 0.0f, {0, 0, 0}},     // in the plane
    };
    for (const Case& c : cases) {
        Vector3d hit(-7, -7, -7);
        float t = -7.0f;
        EXPECT_EQ(line.intersectPlane(c.point, c.normal, hit, &t), c.result);
        EXPECT_FLOAT_EQ(t, c.t);
        // isApprox is relative to the vectors' size and so is useless near a zero vector; the
        // absolute comparison covers the hit at the origin.
        EXPECT_TRUE(hit.isApprox(c.hit, 1e-12) || (hit - c.hit).norm() < 1e-12) << hit.transpose();
    }

    Geometry::Line moved(Vector3d(1, 1, 1), Vector3d(2, 2, 2));
    // Moving the end has to refresh the stored direction too, here (1,1,5) - (1,1,1) = (0,0,4).
    moved.setEnd(Vector3d(1, 1, 5));
    EXPECT_EQ(moved.direction, Vector3d(0, 0, 4));
    EXPECT_EQ(moved.end, Vector3d(1, 1, 5));
}

TEST(GeometryTriangle, DistanceRegions)
{
    const Geometry::Triangle tri(Vector3d(0, 0, 0), Vector3d(10, 0, 0), Vector3d(0, 10, 0));
    struct Case
    {
        Vector3d point;
        double distance;
        Vector3d closest;
        Vector3d bary;
    };
    // The cases visit the inside, the three corners and the three edges. Weights are in the order
    // A, B, C: (2, 3, 0) is 0.2 of the way to B and 0.3 to C, which leaves 0.5 for A.
    const Case cases[] = {
        {{2, 3, 4}, 4.0, {2, 3, 0}, {0.5, 0.2, 0.3}},          // above the inside
        {{2, 3, -4}, 4.0, {2, 3, 0}, {0.5, 0.2, 0.3}},         // below: no sign
        {{-3, -4, 0}, 5.0, {0, 0, 0}, {1, 0, 0}},              // beyond A
        {{13, -4, 0}, 5.0, {10, 0, 0}, {0, 1, 0}},             // beyond B
        {{-3, 14, 12}, 13.0, {0, 10, 0}, {0, 0, 1}},           // beyond C
        {{5, -2, 0}, 2.0, {5, 0, 0}, {0.5, 0.5, 0}},           // beside A→B
        {{-2, 5, 0}, 2.0, {0, 5, 0}, {0.5, 0, 0.5}},           // beside C→A
        {{6, 6, 0}, std::sqrt(2.0), {5, 5, 0}, {0, 0.5, 0.5}}, // beside B→C
        {{1, 1, 0}, 0.0, {1, 1, 0}, {0.8, 0.1, 0.1}},          // on the triangle
    };
    for (const Case& c : cases) {
        Vector3d closest, bary;
        EXPECT_NEAR(tri.distance(c.point, &closest, &bary), c.distance, 1e-12) << c.point.transpose();
        EXPECT_LT((closest - c.closest).norm(), 1e-12)
            << c.point.transpose() << " -> " << closest.transpose();
        EXPECT_LT((bary - c.bary).norm(), 1e-12) << c.point.transpose() << " -> " << bary.transpose();
    }
    EXPECT_NEAR(tri.distance(Vector3d(2, 3, 4)), 4.0, 1e-12);
}

TEST(GeometryTriangle, DistanceMatchesReferenceEverywhere)
{
    const Geometry::Triangle triangles[] = {
        {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}},
        {{1, 2, 3}, {40, -5, 7}, {-3, 1, 30}},
        {{0, 0, 0}, {100, 0, 0}, {50, 1, 0}}, // very obtuse
        {{5, 5, 5}, {-2, 8, 1}, {3, -6, 9}},  // clockwise as seen from many points
    };
    // The fixed seed repeats the same points on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> coord(-60.0, 60.0);
    for (const auto& tri : triangles) {
        for (int i = 0; i < 2000; ++i) {
            const Vector3d p(coord(rng), coord(rng), coord(rng));
            Vector3d closest, bary;
            const double d = tri.distance(p, &closest, &bary);
            ASSERT_NEAR(d, referenceDistance(p, tri.A, tri.B, tri.C), 1e-7) << p.transpose();
            ASSERT_NEAR((closest - p).norm(), d, 1e-7);
            // Non-negative weights that sum to 1 and rebuild the closest point prove that it lies
            // on the triangle, not merely at the right distance.
            ASSERT_GE(bary.minCoeff(), -1e-12);
            ASSERT_NEAR(bary.sum(), 1.0, 1e-12);
            ASSERT_LT((bary(0) * tri.A + bary(1) * tri.B + bary(2) * tri.C - closest).norm(), 1e-9);
        }
    }
}

TEST(GeometryTriangle, ZeroAreaTrianglesGiveFiniteDistances)
{
    // Such faces occur in scanned meshes; the distance is that to the remaining segment/point.
    const Geometry::Triangle cases[] = {
        {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
        {{0, 0, 0}, {10, 0, 0}, {4, 0, 0}},
        {{0, 0, 0}, {0, 0, 0}, {0, 10, 0}},
    };
    const Vector3d points[] = {{3, 4, 0}, {-2, 0, 0}, {5, 5, 5}, {1, 1, 1}};
    for (const auto& tri : cases) {
        for (const auto& p : points) {
            Vector3d closest, bary;
            const double d = tri.distance(p, &closest, &bary);
            ASSERT_TRUE(std::isfinite(d));
            EXPECT_NEAR(d, referenceDistance(p, tri.A, tri.B, tri.C), 1e-9) << p.transpose();
            EXPECT_NEAR((closest - p).norm(), d, 1e-9);
            // Only finiteness is asked of the weights, because on a collapsed triangle several
            // sets of weights describe the same point.
            EXPECT_TRUE(bary.allFinite());
        }
    }
}

TEST(TrianglePlane, IntersectionCases)
{
    const Vector3d A(0, 0, 0), B(10, 0, 0), C(0, 10, 0);
    struct Case
    {
        const char* name;
        Geometry::Triangle tri;
        Vector3d point, normal;
        int result;
        // Names the two crossed edges: 0 for A→B with B→C, 1 for A→B with C→A, 2 for B→C with C→A.
        // The segment starts on the first edge of the pair and ends on the second. A triangle
        // lying in the plane reports A to B with pair 0.
        int edgePair;
        Vector3d start, end;
    };
    const Case cases[] = {
        {"A→B and B→C", {A, B, C}, {5, 0, 0}, {1, 0, 0}, 1, 0, {5, 0, 0}, {5, 5, 0}},
        {"A→B and C→A", {A, B, C}, {0, 4, 0}, {1, 1, 0}, 1, 1, {4, 0, 0}, {0, 4, 0}},
        {"B→C and C→A", {A, B, C}, {0, 5, 0}, {0, 1, 0}, 1, 2, {5, 5, 0}, {0, 5, 0}},
        // B on the plane, A and C on one side: a zero-length segment at B.
        {"touches B", {A, B, {0, 10, 3}}, {10, 0, 0}, {1, 0, 0}, 1, 0, B, B},
        {"in the plane", {A, B, C}, {3, 3, 0}, {0, 0, 5}, 1, 0, A, B},
        {"one side", {A, B, C}, {0, 0, 1}, {0, 0, 1}, 0, 0, {}, {}},
        {"beyond", {A, B, C}, {20, 0, 0}, {1, 0, 0}, 0, 0, {}, {}},
    };
    for (const Case& c : cases) {
        Geometry::Line segment;
        // A miss is expected to set the pair to 0, so the -1 shows whether it was written.
        int pair = -1;
        const int result = intersectTrianglePlane(c.tri, c.point, c.normal, segment, &pair);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(pair, c.edgePair) << c.name;
        if (result != 1 || c.result != 1)
            continue;
        EXPECT_LT((segment.start - c.start).norm(), 1e-9) << c.name << ": " << segment.start.transpose();
        EXPECT_LT((segment.end - c.end).norm(), 1e-9) << c.name << ": " << segment.end.transpose();
        EXPECT_LT((segment.direction - (segment.end - segment.start)).norm(), 1e-12) << c.name;
    }

    // The edge pair is optional.
    Geometry::Line segment;
    EXPECT_EQ(
        intersectTrianglePlane(Geometry::Triangle(A, B, C), Vector3d(5, 0, 0), Vector3d(1, 0, 0), segment),
        1);
}

TEST(TrianglePlane, AcceptsDerivedTriangles)
{
    struct TaggedTriangle : Geometry::Triangle
    {
        using Geometry::Triangle::Triangle;
        int tag = 42;
    };
    const TaggedTriangle tri(Vector3d(0, 0, -1), Vector3d(0, 0, 1), Vector3d(4, 0, 1));
    Geometry::Line segment;
    int pair = -1;
    // Edge A→B crosses z = 0 at the origin and C→A at its midpoint (2, 0, 0), hence pair 1.
    ASSERT_EQ(intersectTrianglePlane(tri, Vector3d::Zero(), Vector3d(0, 0, 1), segment, &pair), 1);
    EXPECT_EQ(pair, 1);
    EXPECT_LT((segment.start - Vector3d(0, 0, 0)).norm(), 1e-12);
    EXPECT_LT((segment.end - Vector3d(2, 0, 0)).norm(), 1e-12);
}
