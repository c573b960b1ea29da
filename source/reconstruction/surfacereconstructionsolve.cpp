/*
 * Turns the 27 sums of an ICP iteration into a rigid pose update and runs these updates from the
 * coarsest level to the finest. The run inverts the frame pose into a camera-to-volume estimate,
 * asks the caller's callback for sums at that estimate, solves them and multiplies the increment
 * in from the left. At the end the estimate is inverted back and judged against the starting pose,
 * which decides whether the caller's pose is replaced. Nothing is kept between calls.
 */
#include "reconstruction/surfacereconstructionsolve.h"

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <Eigen/LU>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>

namespace Quendrix {
namespace IcpSolve {

namespace {

// Mirrors the packed upper triangle into a full symmetric matrix. The diagonal entries sit at sums
// 0, 6, 11, 15, 18 and 20, and the right-hand side starts at 21.
void unpack(const float* sums, Eigen::Matrix<float, 6, 6>& a, Eigen::Matrix<float, 6, 1>& b)
{
    int k = 0;
    for (int i = 0; i < 6; ++i)
        for (int j = i; j < 6; ++j) {
            a(i, j) = sums[k];
            a(j, i) = sums[k];
            ++k;
        }
    for (int i = 0; i < 6; ++i)
        b(i) = sums[21 + i];
}

double conditioning(const Eigen::Matrix<float, 6, 6>& af)
{
    const Eigen::Matrix<double, 6, 6> a = af.cast<double>();
    const double rotation = a.topLeftCorner<3, 3>().trace();
    const double translation = a.bottomRightCorner<3, 3>().trace();
    // The negated comparisons also catch NaN, and a zero trace would break the division below.
    if (!(rotation > 0.0) || !(translation > 0.0) || !std::isfinite(rotation) || !std::isfinite(translation))
        return 0.0;
    // Rotation in radians times the lever arm is a length: scale the rotation block so that both
    // blocks carry the same information, then compare the weakest direction with the average.
    const double lever = std::sqrt(rotation / translation);
    // With traces 12 (rotation) and 3 (translation) the lever is 2, so the rotation block shrinks
    // by 4 to trace 3 and the mean eigenvalue becomes 6 / 6 = 1.
    Eigen::Matrix<double, 6, 1> s;
    s << 1.0 / lever, 1.0 / lever, 1.0 / lever, 1.0, 1.0, 1.0;
    const Eigen::Matrix<double, 6, 6> scaled = s.asDiagonal() * a * s.asDiagonal();
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 6, 6>> solver(scaled, Eigen::EigenvaluesOnly);
    if (solver.info() != Eigen::Success)
        return 0.0;
    const double mean = scaled.trace() / 6.0;
    // Eigenvalues come in increasing order, so the first is the smallest. Rounding can push it
    // slightly below zero, hence the clamp.
    return std::max(0.0, solver.eigenvalues()(0)) / mean;
}

} // namespace

double relativeConditioning(const float* sums)
{
    Eigen::Matrix<float, 6, 6> a;
    Eigen::Matrix<float, 6, 1> b;
    unpack(sums, a, b);
    return conditioning(a);
}

Step solve(const float* sums, bool requireConditioning)
{
    Step step;
    Eigen::Matrix<float, 6, 6> a;
    Eigen::Matrix<float, 6, 1> b;
    unpack(sums, a, b);

    const double det = a.cast<double>().partialPivLu().determinant();
    // Written as a negated comparison so that a NaN determinant is refused too.
    if (!(det >= 1e-14))
        return step;
    if (requireConditioning && !(conditioning(a) >= MinRelativeEigenvalue))
        return step;
    // A positive determinant still allows an even number of negative eigenvalues, as in diag(-1,
    // -1, 1, 1, 1, 1); the Cholesky factorisation refuses those.
    const Eigen::LLT<Eigen::Matrix<float, 6, 6>> llt(a);
    if (llt.info() != Eigen::Success)
        return step;
    const Eigen::Matrix<float, 6, 1> x = llt.solve(b);
    if (!x.allFinite())
        return step;

    // Small-angle rotation by -(a0, a1, a2), made orthonormal.
    Eigen::Matrix3f r;
    r << 1.0f, x(2), -x(1), -x(2), 1.0f, x(0), x(1), -x(0), 1.0f;
    const Eigen::JacobiSVD<Eigen::Matrix3f> svd(r, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const float largest = svd.singularValues()(0);
    step.increment.setIdentity();
    // The determinant of r is 1 + |a|², always positive, so U * V^T is a proper rotation and never
    // a reflection.
    step.increment.topLeftCorner<3, 3>() = svd.matrixU() * svd.matrixV().transpose();
    // The largest singular value is sqrt(1 + |a|²), so the translation shrinks by the same factor
    // that normalising takes out of r.
    step.increment.topRightCorner<3, 1>() = x.tail<3>() / largest;
    step.x = x;
    step.solved = step.increment.allFinite();
    return step;
}

Motion judge(const Eigen::Matrix4f& delta, double maxTranslation, double maxRotationDegrees,
             bool movementBasedUpdate)
{
    const Eigen::Matrix4d d = delta.cast<double>();
    const double translation = d.topRightCorner<3, 1>().norm();
    // Rounding can lift the trace just above 3, where acos would return NaN; the clamp prevents
    // that.
    const double cosine = std::clamp((d.topLeftCorner<3, 3>().trace() - 1.0) * 0.5, -1.0, 1.0);
    const double angle = std::acos(cosine);
    const double pi = 3.14159265358979323846;
    // A NaN translation or angle fails these comparisons and counts as lost.
    if (!(translation <= maxTranslation) || !(angle <= maxRotationDegrees * pi / 180.0))
        return Motion::Lost;
    // Both values must be small: 0.5 mm with 3 degrees is still accepted.
    if (movementBasedUpdate && translation < 1.0 && angle < 0.03490658503988659)
        return Motion::TooSmall;
    return Motion::Accepted;
}

void conclude(const Eigen::Matrix4f& estimate, const Eigen::Matrix4f& framePose, double maxTranslation,
              double maxRotationDegrees, bool movementBasedUpdate, Eigen::Matrix4f& pose, bool& fuse,
              bool& tracked)
{
    const Eigen::Matrix4f newPose = rigidInverse(estimate);
    // The product maps old camera coordinates to new ones, so an unchanged pose gives the
    // identity.
    switch (
        judge(newPose * rigidInverse(framePose), maxTranslation, maxRotationDegrees, movementBasedUpdate)) {
    case Motion::Lost:
        tracked = false;
        break;
    case Motion::TooSmall:
        break;
    case Motion::Accepted:
        pose = newPose;
        fuse = true;
        break;
    }
}

int track(const Settings& settings, const Eigen::Matrix4f& framePose, const SumsOfLevel& sums,
          Eigen::Matrix4f& pose, bool& fuse, bool& tracked, int* iterationsRun)
{
    tracked = true;
    fuse = false;
    Eigen::Matrix4f estimate = rigidInverse(framePose); // camera -> volume
    for (int l = settings.levels - 1; l >= 0 && tracked; --l) {
        // With the default 8, 4, 3 the coarsest level runs at most 3 iterations and the finest 8.
        const int count = l < static_cast<int>(settings.iterations.size()) ? settings.iterations[l] : 0;
        for (int it = 0; it < count; ++it) {
            float s[27];
            const int result = sums(l, estimate, s);
            if (iterationsRun)
                ++iterationsRun[l];
            if (result < 0) {
                tracked = false;
                return result;
            }
            const Step step = solve(s);
            if (!step.solved) {
                if (l == 0)
                    tracked = false;
                // Leaves this level only: a finer level continues from the estimate reached so
                // far.
                break;
            }
            estimate = step.increment * estimate;
            // Tested after the update is applied, so the last small step is kept. The norm mixes
            // radians and translation: 0.05 and 0.08 give about 0.094, below the default 0.1.
            if (step.x.norm() < settings.updateThreshold)
                break;
        }
    }
    if (tracked)
        conclude(estimate, framePose, settings.maxTranslation, settings.maxRotationDegrees,
                 settings.movementBasedUpdate, pose, fuse, tracked);
    return 0;
}

// Transposes the rotation instead of inverting it, which holds only while that block is
// orthonormal; the bottom row of m is ignored.
Eigen::Matrix4f rigidInverse(const Eigen::Matrix4f& m)
{
    Eigen::Matrix4f inv = Eigen::Matrix4f::Identity();
    const Eigen::Matrix3f rt = m.topLeftCorner<3, 3>().transpose();
    inv.topLeftCorner<3, 3>() = rt;
    inv.topRightCorner<3, 1>() = -rt * m.topRightCorner<3, 1>();
    return inv;
}

} // namespace IcpSolve
} // namespace Quendrix
