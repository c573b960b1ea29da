/*
 * Checks the pose helpers against hand-computed points and against each other: a 4x4 matrix is
 * built from translation, angles in degrees, scales and shears, then taken apart, measured or
 * blended. The scales travel as 100 times the natural logarithm of the factor, so 0 means
 * unscaled. Round trips alone would miss an error made the same way in both directions, so other
 * tests compare with fixed numbers.
 */
#include "core/poses.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

using namespace Quendrix;

namespace {

void expectNear(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b, double tol = 1e-9)
{
    // isApprox measures relative to the smaller norm, so the absolute distance is accepted as well
    // for matrices close to zero.
    EXPECT_TRUE(a.isApprox(b, tol) || (a - b).norm() < tol) << "a=\n" << a << "\nb=\n" << b;
}

} // namespace

TEST(Poses, RigidMatrixAppliesXThenYThenZ)
{
    // The point is rotated before it is moved: 90 degrees about x takes (0, 1, 0) to (0, 0, 1),
    // and adding (1, 2, 3) gives (1, 2, 4).
    Eigen::Matrix4d m = rigidMatrix(Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(90, 0, 0));
    Eigen::Vector4d p = m * Eigen::Vector4d(0, 1, 0, 1);
    EXPECT_TRUE(p.isApprox(Eigen::Vector4d(1, 2, 4, 1), 1e-12));

    // In the opposite order the y rotation would leave y alone and the result would be (0, 0, 1,
    // 0), so this case tells the two orders apart.
    Eigen::Matrix4d combined = rigidMatrix(Eigen::Vector3d::Zero(), Eigen::Vector3d(90, 90, 0));
    // x rotation first turns y into z, then y rotation turns z into x.
    Eigen::Vector4d q = combined * Eigen::Vector4d(0, 1, 0, 0);
    EXPECT_TRUE(q.isApprox(Eigen::Vector4d(1, 0, 0, 0), 1e-12)) << q.transpose();
}

TEST(Poses, ComposeOfDecomposeReproducesTheMatrix)
{
    const Eigen::Vector3d cases[][4] = {
        {{10, -20, 30}, {10, 20, 30}, {0, 0, 0}, {0, 0, 0}},
        {{0, 0, 0}, {-170, 45, 120}, {50, -20, 10}, {0, 0, 0}},
        {{5, 6, 7}, {30, -60, 80}, {25, 5, -40}, {10, -20, 30}},
    };
    for (const auto& c : cases) {
        Eigen::Matrix4d m = composeMatrix(c[0], c[1], c[2], c[3]);
        Eigen::Vector3d t, a, ls, sh;
        decomposeMatrix(m, t, a, ls, sh);
        expectNear(composeMatrix(t, a, ls, sh), m);
        // A relative comparison with a zero vector accepts nothing but exact zeros, so that row
        // relies on the matrix comparison above.
        EXPECT_TRUE(t.isApprox(c[0]) || c[0].isZero());
        EXPECT_TRUE((ls - c[2]).norm() < 1e-9) << ls.transpose();
        EXPECT_TRUE((sh - c[3]).norm() < 1e-9) << sh.transpose();
    }
}

TEST(Poses, MirroredMatrixComesBackAsAProperRotation)
{
    // A mirror has determinant -1, which rotation and positive scales cannot reproduce, so the
    // rebuilt matrix is not compared with m.
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(0, 0) = -1;
    Eigen::Vector3d t, a, ls, sh;
    decomposeMatrix(m, t, a, ls, sh);
    Eigen::Matrix4d back = composeMatrix(t, a, ls, sh);
    Eigen::Matrix3d rotation = back.block<3, 3>(0, 0);
    EXPECT_GT(rotation.determinant(), 0);
}

TEST(Poses, PoseParametersReadTranslationAndAngles)
{
    Eigen::Matrix4d m = rigidMatrix(Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(10, -20, 30));
    Eigen::Matrix<double, 6, 1> p = poseParameters(m);
    Eigen::Matrix<double, 6, 1> expected;
    expected << 1, 2, 3, 10, -20, 30;
    EXPECT_TRUE(p.isApprox(expected, 1e-12)) << p.transpose();
}

TEST(Poses, PoseDifference)
{
    Eigen::Matrix4d a = rigidMatrix(Eigen::Vector3d(100, 50, -20), Eigen::Vector3d(5, 10, 15));
    double translation = -1, angle = -1;
    double perAxis[6] = {-1, -1, -1, -1, -1, -1};
    poseDifference(a, a, translation, angle, perAxis);
    EXPECT_NEAR(translation, 0, 1e-9);
    EXPECT_EQ(angle, 0);
    for (double v : perAxis)
        EXPECT_NEAR(v, 0, 1e-9);

    // The offset (30, 40, 0) has length 50.
    Eigen::Matrix4d b = a;
    b.block<3, 1>(0, 3) += Eigen::Vector3d(30, 40, 0);
    poseDifference(a, b, translation, angle);
    EXPECT_NEAR(translation, 50, 1e-9);
    EXPECT_NEAR(angle, 0, 1e-6);

    const double angles[] = {1, 30, 90, 100};
    for (double deg : angles) {
        Eigen::Matrix4d r = rigidMatrix(Eigen::Vector3d::Zero(), Eigen::Vector3d(0, deg, 0));
        poseDifference(r, Eigen::Matrix4d::Identity(), translation, angle, perAxis);
        EXPECT_NEAR(angle, deg, 1e-6);
        // Beyond 90 degrees the ZYX angles take the equivalent form with rx = rz = 180.
        if (deg < 90) {
            EXPECT_NEAR(perAxis[4], deg, 1e-6);
        }
    }
}

TEST(Poses, InterpolatePose)
{
    // All zeros compose to the identity. The scale factor of b is 4, and halving its logarithm
    // gives 2 at the midpoint, not the arithmetic mean 2.5.
    Eigen::Matrix4d a = composeMatrix(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(0, 0, 0),
                                      Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(0, 0, 0));
    Eigen::Matrix4d b =
        composeMatrix(Eigen::Vector3d(10, 20, 30), Eigen::Vector3d(0, 0, 90),
                      Eigen::Vector3d::Constant(100 * std::log(4.0)), Eigen::Vector3d(0, 0, 0));
    expectNear(interpolatePose(a, b, 0), a);
    expectNear(interpolatePose(a, b, 1), b);

    Eigen::Matrix4d mid = interpolatePose(a, b, 0.5);
    Eigen::Vector3d t, ang, ls, sh;
    decomposeMatrix(mid, t, ang, ls, sh);
    EXPECT_TRUE(t.isApprox(Eigen::Vector3d(5, 10, 15)));
    EXPECT_NEAR(ang.z(), 45, 1e-9);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(std::exp(ls[i] / 100), 2.0, 1e-9);
}
