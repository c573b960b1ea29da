// The synthetic RGB-D renderer that the engine tests and benchmarks trust as ground truth.
#include "sensors/syntheticscene.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Quendrix::Synthetic;

namespace {

Camera smallCamera()
{
    Camera c;
    c.width = 80;
    c.height = 60;
    c.fx = 70.0;
    c.fy = 72.0;
    c.cx = 39.2;
    c.cy = 30.7;
    return c;
}

unsigned short depthAtPixel(const Quendrix::TypedImage<unsigned short>& d, int x, int y)
{
    return d.pixels()[y * d.width() + x];
}

} // namespace

TEST(SyntheticScene, DepthOfAnalyticSurfaces)
{
    const Camera cam = smallCamera();
    const Eigen::Matrix4d identity = Eigen::Matrix4d::Identity();

    // A tilted plane: z = 900 + 0.5 x in camera coordinates, so every pixel has a known depth.
    Scene plane;
    plane.planes.push_back(
        {Eigen::Vector3d(0.0, 0.0, 900.0), Eigen::Vector3d(-0.5, 0.0, 1.0).normalized(), {}});
    const auto d = plane.renderDepth(cam, identity);
    for (int y = 0; y < cam.height; y += 7)
        for (int x = 0; x < cam.width; x += 5) {
            const double a = (x - cam.cx) / cam.fx;
            const double z = 900.0 / (1.0 - 0.5 * a); // z = 900 + 0.5 * a * z
            EXPECT_EQ(depthAtPixel(*d, x, y), static_cast<unsigned short>(std::lround(10.0 * z)))
                << x << "," << y;
            EXPECT_NEAR(plane.depthAt(cam, identity, x, y), z, 1e-9);
        }

    struct Case
    {
        const char* name;
        Scene scene;
        double x, y;     // pixel
        double expected; // depth in mm, NaN = nothing
    };
    Scene sphere;
    sphere.spheres.push_back({Eigen::Vector3d(0.0, 0.0, 1000.0), 200.0, {}});
    Scene box;
    Box b;
    b.centre = Eigen::Vector3d(0.0, 0.0, 1000.0);
    b.halfSize = Eigen::Vector3d(100.0, 100.0, 50.0);
    b.axes = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()).toRotationMatrix(); // turned in the image plane
    box.boxes.push_back(b);
    const Case cases[] = {
        {"sphere front", sphere, cam.cx, cam.cy, 800.0},
        {"beside the sphere", sphere, 0.0, 0.0, std::nan("")},
        {"box front face", box, cam.cx, cam.cy, 950.0},
        // (95, 95) on the front plane lies in the square before the turn, outside it after.
        {"box corner cut away by the turn", box, cam.cx + 0.1 * cam.fx, cam.cy + 0.1 * cam.fy, std::nan("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double z = c.scene.depthAt(cam, identity, c.x, c.y);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(z)) << z;
        else
            EXPECT_NEAR(z, c.expected, 1e-6);
    }

    // Nothing hit, beyond the range, and beyond 6.5535 m all give 0.
    Scene far;
    far.planes.push_back({Eigen::Vector3d(0.0, 0.0, 7000.0), Eigen::Vector3d(0.0, 0.0, -1.0), {}});
    EXPECT_EQ(depthAtPixel(*far.renderDepth(cam, identity), 40, 30), 0);
    Scene limited = plane;
    limited.maxDepth = 800.0;
    EXPECT_EQ(depthAtPixel(*limited.renderDepth(cam, identity), 40, 30), 0);
    EXPECT_EQ(depthAtPixel(*sphere.renderDepth(cam, identity), 0, 0), 0);
}

TEST(SyntheticScene, ColoursAndPatterns)
{
    const Camera cam = smallCamera();
    Scene scene;
    Pattern checker{{255.0, 0.0, 0.0}, {0.0, 0.0, 255.0}, 100.0};
    scene.planes.push_back({Eigen::Vector3d(0.0, 0.0, 1000.0), Eigen::Vector3d(0.0, 0.0, -1.0), checker});
    scene.spheres.push_back({Eigen::Vector3d(0.0, 0.0, 500.0), 30.0, {{10.0, 200.0, 30.0}, {}, 0.0}});
    const auto color = scene.renderColor(cam, Eigen::Matrix4d::Identity());
    const unsigned char* c = color->pixels();
    const int centre = 3 * (30 * 80 + 39);
    EXPECT_EQ(c[centre], 10); // the sphere in front, plain colour
    EXPECT_EQ(c[centre + 1], 200);
    // Corner pixel on the checker: the cell follows floor(x/100) + floor(y/100) + floor(1000/100).
    const double x = (0 - cam.cx) / cam.fx * 1000.0, y = (0 - cam.cy) / cam.fy * 1000.0;
    const bool odd =
        (static_cast<long long>(std::floor(x / 100.0)) + static_cast<long long>(std::floor(y / 100.0)) + 10) &
        1;
    EXPECT_EQ(c[0], odd ? 0 : 255);
    EXPECT_EQ(c[2], odd ? 255 : 0);
    EXPECT_EQ(scene.colorNear(Eigen::Vector3d(0.0, 0.0, 531.0)), Eigen::Vector3d(10.0, 200.0, 30.0));

    Scene empty;
    const auto black = empty.renderColor(cam, Eigen::Matrix4d::Identity());
    for (int i = 0; i < 80 * 60 * 3; ++i)
        ASSERT_EQ(black->pixels()[i], 0);
}

TEST(SyntheticScene, PosesCamerasAndNoise)
{
    // lookAt puts the eye at the origin and the target on the optical axis, world up upward.
    const Eigen::Vector3d eye(100.0, -50.0, -800.0), target(0.0, 20.0, 0.0);
    const Eigen::Matrix4d pose = lookAt(eye, target);
    EXPECT_TRUE((pose.topLeftCorner<3, 3>() * eye + pose.topRightCorner<3, 1>()).isZero(1e-9));
    const Eigen::Vector3d t = pose.topLeftCorner<3, 3>() * target + pose.topRightCorner<3, 1>();
    EXPECT_NEAR(t.x(), 0.0, 1e-9);
    EXPECT_NEAR(t.y(), 0.0, 1e-9);
    EXPECT_NEAR(t.z(), (target - eye).norm(), 1e-9);
    const Eigen::Vector3d above = pose.topLeftCorner<3, 3>() * (target + Eigen::Vector3d(0.0, -10.0, 0.0)) +
                                  pose.topRightCorner<3, 1>();
    EXPECT_LT(above.y(), 0.0); // world up (-y) is image up

    // A resized camera sees the same view: a wall point lands on the scaled pixel position.
    const Camera cam = smallCamera();
    const Camera big = cam.resized(160, 120);
    EXPECT_DOUBLE_EQ(big.fx, 140.0);
    EXPECT_DOUBLE_EQ(big.cx, (39.2 + 0.5) * 2.0 - 0.5);

    // Noise: deterministic for a seed, different for another, about the requested deviation.
    Scene wall;
    wall.planes.push_back({Eigen::Vector3d(0.0, 0.0, 1000.0), Eigen::Vector3d(0.0, 0.0, -1.0), {}});
    wall.depthNoise = 2.0;
    const auto a = wall.renderDepth(cam, Eigen::Matrix4d::Identity(), 1);
    const auto b = wall.renderDepth(cam, Eigen::Matrix4d::Identity(), 1);
    const auto c = wall.renderDepth(cam, Eigen::Matrix4d::Identity(), 2);
    double sum = 0.0, sum2 = 0.0;
    int differ = 0;
    for (int i = 0; i < 80 * 60; ++i) {
        ASSERT_EQ(a->pixels()[i], b->pixels()[i]);
        differ += a->pixels()[i] != c->pixels()[i];
        const double e = a->pixels()[i] / 10.0 - 1000.0;
        sum += e;
        sum2 += e * e;
    }
    EXPECT_GT(differ, 80 * 60 / 2);
    const double mean = sum / (80 * 60), sd = std::sqrt(sum2 / (80 * 60) - mean * mean);
    EXPECT_NEAR(mean, 0.0, 0.2);
    EXPECT_NEAR(sd, 2.0, 0.3);
}

TEST(SyntheticScene, DistanceToSurfaces)
{
    const Scene desk = deskScene(1000.0);
    // A point on the floor, one in front of the sphere, one inside the box below its top face
    // (image-down is +y, so the top face is at -y).
    EXPECT_NEAR(desk.distanceTo(Eigen::Vector3d(0.3, 300.0, -200.0)), 0.0, 1e-9);
    const Sphere& s = desk.spheres[0];
    EXPECT_NEAR(desk.distanceTo(s.centre + Eigen::Vector3d(0.0, 0.0, -s.radius - 7.0)), 7.0, 1e-9);
    const Box& box = desk.boxes[0];
    EXPECT_NEAR(desk.distanceTo(box.centre - box.axes.col(1) * (box.halfSize.y() - 4.0)), 4.0, 1e-9);
}
