/*
 * Converts between 4x4 matrices and the parameters that describe them, and uses those parameters
 * to compare and blend poses. composeMatrix and decomposeMatrix share one convention, rotation
 * times shear times scale, and must change together. Angles are degrees outside and radians
 * inside. Quaternions appear only as an intermediate form, in which the angle between rotations is
 * measured and rotations are blended. The functions keep no state.
 */
#include "core/poses.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>

namespace Quendrix {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;

// Reads the angles back in the order rigidMatrix composes them, z first. R(1,0) and R(0,0) are
// sin(rz)cos(ry) and cos(rz)cos(ry), so their atan2 gives rz whenever cos(ry) is positive.
Eigen::Vector3d zyxAngles(const Eigen::Matrix3d& R)
{
    double rz = std::atan2(R(1, 0), R(0, 0));
    double c = std::cos(rz), s = std::sin(rz);
    // Turning the first column back by rz leaves cos(ry) as the second argument. It is not
    // negative, so ry stays within -90 to 90 degrees.
    double ry = std::atan2(-R(2, 0), c * R(0, 0) + s * R(1, 0));
    // Uses the second and third columns turned back by rz instead of R(2,1) and R(2,2), which both
    // vanish at ry = ±90 degrees. There rx still comes out defined, matching the rz chosen above.
    double rx = std::atan2(s * R(0, 2) - c * R(1, 2), c * R(1, 1) - s * R(0, 1));
    return Eigen::Vector3d(rx, ry, rz) * kRadToDeg;
}

// Unit quaternion (w, x, y, z) of a rotation matrix by the standard conversion.
Eigen::Vector4d quaternionOf(const Eigen::Matrix3d& R)
{
    Eigen::Vector4d q;
    double t = R.trace();
    // The trace equals 4w² - 1, so a positive one means that w is large enough to divide by.
    if (t > 0) {
        double r = std::sqrt(t + 1.0);
        double f = 0.5 / r;
        q << 0.5 * r, (R(2, 1) - R(1, 2)) * f, (R(0, 2) - R(2, 0)) * f, (R(1, 0) - R(0, 1)) * f;
    } else {
        // Otherwise the largest diagonal entry selects the largest of x, y and z, which keeps r
        // well away from zero. Half a turn about z has the diagonal (-1, -1, 1): i becomes 2, r is
        // 2 and q is (0, 0, 0, 1).
        int i = 0;
        if (R(1, 1) > R(0, 0))
            i = 1;
        if (R(2, 2) > R(i, i))
            i = 2;
        int j = (i + 1) % 3, k = (i + 2) % 3;
        double r = std::sqrt(R(i, i) - R(j, j) - R(k, k) + 1.0);
        double f = 0.5 / r;
        q[0] = (R(k, j) - R(j, k)) * f;
        q[1 + i] = 0.5 * r;
        q[1 + j] = (R(j, i) + R(i, j)) * f;
        q[1 + k] = (R(k, i) + R(i, k)) * f;
    }
    return q;
}

// Expects a unit quaternion; any other length would distort the matrix. q and -q give the same
// result, because each term is a product of two components.
Eigen::Matrix3d rotationOf(const Eigen::Vector4d& q)
{
    double w = q[0], x = q[1], y = q[2], z = q[3];
    Eigen::Matrix3d R;
    R << 1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w), 2 * (x * y + z * w),
        1 - 2 * (x * x + z * z), 2 * (y * z - x * w), 2 * (x * z - y * w), 2 * (y * z + x * w),
        1 - 2 * (x * x + y * y);
    return R;
}

} // namespace

Eigen::Matrix4d rigidMatrix(const Eigen::Vector3d& translation, const Eigen::Vector3d& angles)
{
    Eigen::Vector3d a = angles * kDegToRad;
    double cx = std::cos(a.x()), sx = std::sin(a.x());
    double cy = std::cos(a.y()), sy = std::sin(a.y());
    double cz = std::cos(a.z()), sz = std::sin(a.z());
    Eigen::Matrix4d M = Eigen::Matrix4d::Identity();
    // The product Rz·Ry·Rx written out. With only rz = 90 degrees the first column becomes (0, 1,
    // 0), so x turns towards y.
    M(0, 0) = cz * cy;
    M(0, 1) = cz * sy * sx - sz * cx;
    M(0, 2) = cz * sy * cx + sz * sx;
    M(1, 0) = sz * cy;
    M(1, 1) = sz * sy * sx + cz * cx;
    M(1, 2) = sz * sy * cx - cz * sx;
    M(2, 0) = -sy;
    M(2, 1) = cy * sx;
    M(2, 2) = cy * cx;
    M.block<3, 1>(0, 3) = translation;
    return M;
}

Eigen::Matrix4d composeMatrix(const Eigen::Vector3d& translation, const Eigen::Vector3d& angles,
                              const Eigen::Vector3d& logScale, const Eigen::Vector3d& shear)
{
    Eigen::Matrix4d S = Eigen::Matrix4d::Identity();
    // The exponential makes each factor positive: 0 gives 1, and 100 gives about 2.718.
    for (int i = 0; i < 3; ++i)
        S(i, i) = std::exp(0.01 * logScale[i]);
    Eigen::Matrix4d Sh = Eigen::Matrix4d::Identity();
    Sh(0, 1) = 0.01 * shear[0];
    Sh(0, 2) = 0.01 * shear[1];
    Sh(1, 2) = 0.01 * shear[2];
    return rigidMatrix(translation, angles) * Sh * S;
}

void decomposeMatrix(const Eigen::Matrix4d& matrix, Eigen::Vector3d& translation, Eigen::Vector3d& angles,
                     Eigen::Vector3d& logScale, Eigen::Vector3d& shear)
{
    Eigen::Vector3d c0 = matrix.block<3, 1>(0, 0);
    Eigen::Vector3d c1 = matrix.block<3, 1>(0, 1);
    Eigen::Vector3d c2 = matrix.block<3, 1>(0, 2);
    // Gram-Schmidt on the columns. Shear is upper triangular, so the first column keeps the
    // direction of the rotated x axis, and each later one only has to lose its parts along the
    // axes before it.
    Eigen::Vector3d u0 = c0.normalized();
    Eigen::Vector3d u1 = (c1 - u0.dot(c1) * u0).normalized();
    Eigen::Vector3d u2 = (c2 - u0.dot(c2) * u0 - u1.dot(c2) * u1).normalized();
    double sx = u0.dot(c0), sy = u1.dot(c1), sz = u2.dot(c2);
    logScale = Eigen::Vector3d(100.0 * std::log(sx), 100.0 * std::log(sy), 100.0 * std::log(sz));
    // Composing multiplies each shear entry by the scale of its column, so that scale is divided
    // out here.
    shear = Eigen::Vector3d(100.0 * u0.dot(c1) / sy, 100.0 * u0.dot(c2) / sz, 100.0 * u1.dot(c2) / sz);
    Eigen::Matrix3d U;
    U.col(0) = u0;
    U.col(1) = u1;
    U.col(2) = u2;
    angles = zyxAngles(U);
    translation = matrix.block<3, 1>(0, 3);
}

Eigen::Matrix<double, 6, 1> poseParameters(const Eigen::Matrix4d& matrix)
{
    Eigen::Matrix<double, 6, 1> p;
    p.head<3>() = matrix.block<3, 1>(0, 3);
    p.tail<3>() = zyxAngles(matrix.block<3, 3>(0, 0));
    return p;
}

void poseDifference(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b, double& translation, double& angle,
                    double* perAxis)
{
    // The motion that takes b to a; it is the identity when both are equal.
    Eigen::Matrix4d D = a * b.inverse();
    translation = D.block<3, 1>(0, 3).norm();
    Eigen::Vector4d q = quaternionOf(D.block<3, 3>(0, 0));
    // The vector part has length sin(angle/2). Below 1e-12 the rotation counts as none, as acos
    // near 1 would turn rounding noise into a visible angle.
    if (q.tail<3>().squaredNorm() < 1e-24)
        angle = 0.0;
    else
        angle = std::abs(2.0 * std::acos(std::clamp(q[0], -1.0, 1.0)) * kRadToDeg);
    if (perAxis) {
        Eigen::Matrix<double, 6, 1> p = poseParameters(D);
        for (int i = 0; i < 6; ++i)
            perAxis[i] = std::abs(p[i]);
    }
}

Eigen::Matrix4d interpolatePose(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b, double t)
{
    Eigen::Vector3d ta, ra, la, sa, tb, rb, lb, sb;
    decomposeMatrix(a, ta, ra, la, sa);
    decomposeMatrix(b, tb, rb, lb, sb);
    // The quaternions are built from the decomposed angles rather than from a and b, whose upper
    // 3x3 may also contain scale and shear.
    Eigen::Vector4d qa = quaternionOf(rigidMatrix(Eigen::Vector3d::Zero(), ra).block<3, 3>(0, 0));
    Eigen::Vector4d qb = quaternionOf(rigidMatrix(Eigen::Vector3d::Zero(), rb).block<3, 3>(0, 0));

    double d = qa.dot(qb);
    double w0, w1;
    // For nearly equal rotations sin(theta) approaches zero and the spherical weights would divide
    // by it; linear weights agree with them in that limit.
    if (std::abs(d) >= 1.0 - std::numeric_limits<double>::epsilon()) {
        w0 = 1.0 - t;
        w1 = t;
    } else {
        // theta is half the angle between the rotations. For 90 degrees apart and t = 0.5 it is 45
        // degrees, and both weights are sin(22.5°)/sin(45°), about 0.541.
        double theta = std::acos(std::abs(d));
        w0 = std::sin((1.0 - t) * theta) / std::sin(theta);
        w1 = std::sin(t * theta) / std::sin(theta);
    }
    // q and -q are the same rotation, so flipping one sign makes the blend take the shorter way
    // round.
    if (d < 0)
        w1 = -w1;
    Eigen::Vector4d q = w0 * qa + w1 * qb;
    Eigen::Vector3d angles = zyxAngles(rotationOf(q));

    auto lerp = [t](const Eigen::Vector3d& x, const Eigen::Vector3d& y) { return (1.0 - t) * x + t * y; };
    return composeMatrix(lerp(ta, tb), angles, lerp(la, lb), lerp(sa, sb));
}

} // namespace Quendrix
