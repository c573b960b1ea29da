/*
 * Checks plane fitting on synthetic input whose answer is known in closed form: a
 * point-in-triangle test, a 15-bit random source, a RANSAC fit over 3D points and a fit over the
 * depth pixels inside a quadrilateral. The image tests turn a per-pixel depth function into an
 * image, pass it to fitPlane with the matching intrinsics and compare the lifted corners with the
 * plane they came from. Image values are tenths of a millimetre while points and planes are in
 * millimetres, so 10000 in a pixel is 1000 in a corner. Noisy points come from engines with fixed
 * seeds, so their input repeats from run to run.
 */
#include "core/image.h"
#include "core/typedimage.h"
#include "sensors/targetplane.h"

#include <Eigen/LU>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>

using namespace Quendrix;

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

// Focal length 140 with the principal point at the image centre (80, 60), so pixel (x, y) at depth
// z is the point ((x - 80) z / 140, (y - 60) z / 140, z).
Eigen::Matrix3d intrinsics()
{
    Eigen::Matrix3d k;
    k << 140.0, 0.0, 80.0, 0.0, 140.0, 60.0, 0.0, 0.0, 1.0;
    return k;
}

using DepthImage = TypedImage<unsigned short>;

// Depth in tenths of a millimetre from a function of the pixel.
std::unique_ptr<DepthImage> makeDepth(const std::function<unsigned short(int, int)>& value)
{
    auto image = std::make_unique<DepthImage>(TypeCode::UnsignedShort, kWidth, kHeight, 1, 1);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            image->pixels()[y * kWidth + x] = value(x, y);
    return image;
}

// Depth of the plane n·p = c seen through the intrinsics.
unsigned short planeDepth(const Eigen::Vector3d& n, double c, int x, int y)
{
    // The ray has z = 1, so the factor that brings it onto the plane is the depth along the
    // optical axis, not the distance from the camera. For n = (0, 0, 1) and c = 1000 each pixel
    // gives 10000.
    const Eigen::Vector3d ray = intrinsics().inverse() * Eigen::Vector3d(x, y, 1.0);
    // The result must lie between 0 and 6553.5 mm to fit 16 bits; planes that leave this range
    // need their own depth function.
    return static_cast<unsigned short>(std::lround(c / n.dot(ray) * 10.0));
}

std::vector<Eigen::Vector2d> rectangle(double x0, double y0, double x1, double y1)
{
    // The corners run round the outline, so neighbouring entries share an edge. Listing them row
    // by row would describe a crossed shape.
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

} // namespace

TEST(PointInTriangle, BordersCountAsInsideWhateverTheWinding)
{
    const Eigen::Vector2d a(0, 0), b(10, 0), c(0, 10);
    struct Case
    {
        const char* what;
        Eigen::Vector2d p;
        bool inside;
    } cases[] = {
        {"interior", {2, 3}, true},         {"corner a", {0, 0}, true},
        {"corner c", {0, 10}, true},        {"edge a-b", {5, 0}, true},
        {"hypotenuse", {5, 5}, true},       {"beyond hypotenuse", {5.01, 5}, false},
        {"left of a-c", {-0.01, 4}, false}, {"below a-b", {3, -1}, false},
        {"far away", {100, 100}, false},
    };
    for (const Case& t : cases) {
        // The first order and the second have opposite signed areas, and the third is the second
        // started at another corner. A test that relies on one sign or on a particular first
        // corner fails here.
        EXPECT_EQ(pointInTriangle(t.p, a, b, c), t.inside) << t.what << " counter-clockwise";
        EXPECT_EQ(pointInTriangle(t.p, a, c, b), t.inside) << t.what << " clockwise";
        EXPECT_EQ(pointInTriangle(t.p, c, b, a), t.inside) << t.what << " rotated";
    }
    // No area, no points, not even its own corners.
    EXPECT_FALSE(pointInTriangle({1, 1}, {0, 0}, {1, 1}, {2, 2}));
    EXPECT_FALSE(pointInTriangle({0, 0}, {0, 0}, {0, 0}, {0, 0}));
}

TEST(Random15, DrawsFifteenBitsAndIndicesBelowTheCount)
{
    Random15 random(12345u);
    int top = 0;
    for (int i = 0; i < 200000; ++i) {
        const int r = random.next();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, Random15::Max);
        top = std::max(top, r);
    }
    // With 32768 possible values, 200000 draws hit each about six times on average, so the top
    // value is expected to appear. The fixed seed keeps the outcome repeatable.
    EXPECT_EQ(top, Random15::Max);

    // Counts whose last index does not fit single precision exactly are where rounding bites.
    for (std::size_t count : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(32768),
                              std::size_t(307200), std::size_t(16777220), std::size_t(100000001)}) {
        // In single precision 16777219, the last index for a count of 16777220, rounds up to
        // 16777220, which is one past the end. The check below the count catches that.
        Random15 draws(7u);
        std::size_t largest = 0;
        for (int i = 0; i < 200000; ++i) {
            const std::size_t index = draws.nextIndex(count);
            ASSERT_LT(index, count) << "count " << count;
            largest = std::max(largest, index);
        }
        // The integer division gives 0 for counts below 1000, so there the very last index must be
        // drawn. For 100000001 an index of at least 99900000 is enough.
        EXPECT_GE(largest + 1, count - count / 1000) << "indices should reach the end of " << count;
    }
}

TEST(FitPlaneRansac, WallGivesNearZeroResidualAndSeedIsRepeatable)
{
    // A 1000 mm wall, and a noisy tilted one.
    std::vector<Eigen::Vector3d> wall;
    for (int y = -20; y <= 20; ++y)
        for (int x = -30; x <= 30; ++x)
            wall.emplace_back(x * 5.0, y * 5.0, 1000.0);
    Eigen::Vector4d plane;
    const double residual = fitPlaneRansac(wall, plane, 2.5);
    // Failure is reported as -1, so this lower bound tells a perfect fit from no fit.
    EXPECT_GE(residual, 0.0);
    EXPECT_LT(residual, 1e-9);
    // The normal may point either way. Dividing the offset by its z component cancels the sign:
    // (0, 0, 1, -1000) and (0, 0, -1, 1000) both give -1000.
    EXPECT_NEAR(std::abs(plane(2)), 1.0, 1e-12);
    EXPECT_NEAR(plane(3) / plane(2), -1000.0, 1e-9);

    std::mt19937 engine(3);
    std::normal_distribution<double> noise(0.0, 0.8);
    std::vector<Eigen::Vector3d> noisy;
    for (const auto& p : wall)
        noisy.emplace_back(p.x(), p.y(), 1000.0 + 0.2 * p.x() + noise(engine));
    Eigen::Vector4d first, second;
    const double r1 = fitPlaneRansac(noisy, first, 2.5, 99u);
    const double r2 = fitPlaneRansac(noisy, second, 2.5, 99u);
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(first, second);
    // The noise runs along z on a slope of 0.2, so distances to the plane are shorter by a factor
    // of about 1.02. That leaves roughly 0.78 as a root mean square or 0.63 as a mean absolute
    // distance, both inside these bounds.
    EXPECT_GT(r1, 0.3);
    EXPECT_LT(r1, 1.0);
}

TEST(FitPlaneRansac, DominantPlaneWinsAndResidualIsThatOfItsInliers)
{
    std::mt19937 engine(11);
    std::uniform_real_distribution<double> far(1500.0, 3000.0);
    std::vector<Eigen::Vector3d> points;
    // 600 points fill a 30 x 20 grid on the plane, and 400 more are scattered at least 700 mm
    // behind it. If those scattered points entered the residual, it would be far above the 1e-9
    // allowed.
    for (int i = 0; i < 600; ++i)
        points.emplace_back((i % 30) * 4.0, (i / 30) * 4.0, 800.0);
    for (int i = 0; i < 400; ++i)
        points.emplace_back((i % 20) * 6.0, (i / 20) * 6.0, far(engine));
    Eigen::Vector4d plane;
    const double residual = fitPlaneRansac(points, plane, 2.5, 5u);
    EXPECT_NEAR(residual, 0.0, 1e-9);
    EXPECT_NEAR(plane(3) / plane(2), -800.0, 1e-6);
}

TEST(FitPlaneRansac, UndeterminedPlanesFail)
{
    const std::vector<std::vector<Eigen::Vector3d>> cases = {
        {}, {{1, 2, 3}}, {{1, 2, 3}, {4, 5, 6}}, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {3, 3, 1}}, // one line
    };
    for (const auto& points : cases) {
        // The nines show that a failed fit leaves the caller's plane as it was.
        Eigen::Vector4d plane(9, 9, 9, 9);
        EXPECT_EQ(fitPlaneRansac(points, plane, 2.5, 1u), -1.0) << points.size() << " points";
        EXPECT_EQ(plane, Eigen::Vector4d(9, 9, 9, 9));
    }
    // A handful of points still gives their plane, although many samples repeat a point.
    Eigen::Vector4d plane;
    // The fifth point is the centre of the square, so together with two opposite corners it forms
    // a line. Such samples give no plane and must be passed over, just like those with a repeated
    // point.
    EXPECT_NEAR(
        fitPlaneRansac({{0, 0, 500}, {10, 0, 500}, {0, 10, 500}, {10, 10, 500}, {5, 5, 500}}, plane, 2.5, 1u),
        0.0, 1e-12);
    EXPECT_NEAR(plane(3) / plane(2), -500.0, 1e-9);
}

TEST(FitPlane, WallCornersLieOnItAndProjectBackOntoTheGivenPixels)
{
    auto depth = makeDepth([](int, int) { return static_cast<unsigned short>(10000); });
    // Fractional corners show that the given positions are lifted as they are, without being
    // rounded to whole pixels first.
    const auto quad = rectangle(20.5, 15.25, 140.0, 100.0);
    std::vector<Eigen::Vector3d> corners = {{-1, -1, -1}};
    ASSERT_TRUE(fitPlane(depth.get(), intrinsics(), quad, corners));
    ASSERT_EQ(corners.size(), 5u); // appended after what was there
    for (int k = 0; k < 4; ++k) {
        const Eigen::Vector3d& p = corners[k + 1];
        EXPECT_NEAR(p.z(), 1000.0, 1e-6) << k;
        const Eigen::Vector3d projected = intrinsics() * p / p.z();
        EXPECT_NEAR(projected.x(), quad[k].x(), 1e-9) << k;
        EXPECT_NEAR(projected.y(), quad[k].y(), 1e-9) << k;
    }
}

TEST(FitPlane, TiltedPlaneIsRecovered)
{
    const Eigen::Vector3d n = Eigen::Vector3d(0.3, -0.2, 1.0).normalized();
    const double c = 900.0;
    auto depth = makeDepth([&](int x, int y) { return planeDepth(n, c, x, y); });
    std::vector<Eigen::Vector3d> corners;
    ASSERT_TRUE(fitPlane(depth.get(), intrinsics(), rectangle(30, 20, 130, 100), corners, 4u));
    // Storing tenths of a millimetre rounds each depth by up to 0.05 mm, hence a wider tolerance
    // than for the flat wall.
    for (const auto& p : corners)
        EXPECT_NEAR(n.dot(p), c, 0.2);
}

TEST(FitPlane, OnlyPixelsInsideTheQuadrilateralCountInEitherWinding)
{
    // The quadrilateral holds a 700 mm plane, everything else (most of the image) is at 2000 mm.
    const auto inside = rectangle(40, 30, 100, 80);
    auto depth = makeDepth([](int x, int y) {
        return static_cast<unsigned short>(x >= 40 && x <= 100 && y >= 30 && y <= 80 ? 7000 : 20000);
    });
    const std::vector<Eigen::Vector2d> clockwise(inside.rbegin(), inside.rend());
    for (const auto& quad : {inside, clockwise}) {
        std::vector<Eigen::Vector3d> corners;
        ASSERT_TRUE(fitPlane(depth.get(), intrinsics(), quad, corners, 3u));
        for (const auto& p : corners)
            EXPECT_NEAR(p.z(), 700.0, 1e-6);
    }

    // Valid depth only on the quadrilateral's outer edges: those pixels alone determine the plane.
    auto border = makeDepth([](int x, int y) {
        // Without the border pixels there would be no depth at all, so this fails if the inside
        // test leaves out the edges or the pixels at 100 and 80.
        const bool onEdge =
            ((x == 40 || x == 100) && y >= 30 && y <= 80) || ((y == 30 || y == 80) && x >= 40 && x <= 100);
        return static_cast<unsigned short>(onEdge ? 12000 : 0);
    });
    std::vector<Eigen::Vector3d> corners;
    ASSERT_TRUE(fitPlane(border.get(), intrinsics(), inside, corners, 3u));
    EXPECT_NEAR(corners[0].z(), 1200.0, 1e-6);
}

TEST(FitPlane, FailsWithoutAppendingWhenNothingUsableIsInside)
{
    auto empty = makeDepth([](int x, int y) {
        return static_cast<unsigned short>(x >= 40 && x <= 100 && y >= 30 && y <= 80 ? 0 : 10000);
    });
    // One pixel gives one point, too few to span a plane.
    auto single =
        makeDepth([](int x, int y) { return static_cast<unsigned short>(x == 50 && y == 50 ? 10000 : 0); });
    auto wall = makeDepth([](int, int) { return static_cast<unsigned short>(10000); });
    const auto quad = rectangle(40, 30, 100, 80);
    // A zero matrix has no inverse, so pixels cannot be turned into rays.
    Eigen::Matrix3d singular = Eigen::Matrix3d::Zero();

    struct Case
    {
        const char* what;
        const DepthImage* depth;
        Eigen::Matrix3d k;
        std::vector<Eigen::Vector2d> quad;
    } cases[] = {
        {"zeros inside", empty.get(), intrinsics(), quad},
        {"a single valid pixel", single.get(), intrinsics(), quad},
        {"no depth image", nullptr, intrinsics(), quad},
        {"unset intrinsics", wall.get(), singular, quad},
        {"three corners only", wall.get(), intrinsics(), {quad[0], quad[1], quad[2]}},
        {"quadrilateral off the image", wall.get(), intrinsics(), rectangle(500, 500, 600, 600)},
    };
    for (const Case& t : cases) {
        std::vector<Eigen::Vector3d> corners = {{1, 2, 3}};
        EXPECT_FALSE(fitPlane(t.depth, t.k, t.quad, corners)) << t.what;
        EXPECT_EQ(corners.size(), 1u) << t.what;
    }
}

TEST(FitPlane, EveryEntryIsLiftedAndCornersBehindTheCameraAreRefused)
{
    auto depth = makeDepth([](int x, int y) { return planeDepth(Eigen::Vector3d(0, 0, 1), 1000.0, x, y); });
    std::vector<Eigen::Vector3d> corners;
    // Entries beyond the fourth do not shape the region but are lifted too.
    auto quad = rectangle(40, 30, 100, 80);
    // This is the principal point, whose ray is the optical axis itself.
    quad.emplace_back(80.0, 60.0);
    ASSERT_TRUE(fitPlane(depth.get(), intrinsics(), quad, corners, 2u));
    EXPECT_EQ(corners.size(), 5u);
    EXPECT_NEAR(corners[4].z(), 1000.0, 1e-6);

    // A steep plane: the rays through the left image corners meet it behind the camera.
    const Eigen::Vector3d n = Eigen::Vector3d(1.0, 0.0, 0.05).normalized();
    const double c = n.dot(Eigen::Vector3d(0, 0, 1000));
    auto steep = makeDepth([&](int x, int y) {
        const Eigen::Vector3d ray = intrinsics().inverse() * Eigen::Vector3d(x, y, 1.0);
        // Up to a common factor this is 50 / (rx + 0.05), with rx the ray's x. Column 0 gives
        // about -96 mm and column 159 about 81 mm, so the depth starts at column 75 with 3500 mm.
        // The limit of 6000 keeps the tenths within 16 bits and drops the near-infinite values
        // around column 73.
        const double z = c / n.dot(ray);
        return static_cast<unsigned short>(z > 0 && z < 6000 ? std::lround(z * 10.0) : 0);
    });
    std::vector<Eigen::Vector3d> none;
    EXPECT_FALSE(fitPlane(steep.get(), intrinsics(), rectangle(0, 0, 159, 119), none, 2u));
    // The two right corners do meet the plane in front of the camera, yet they are not appended
    // either: the corners come all together or not at all.
    EXPECT_TRUE(none.empty());
}
