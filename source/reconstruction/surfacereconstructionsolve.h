#pragma once
// Host-side algebra of the camera tracking, shared by the engines: the coarse-to-fine run, the 6x6
// solve of one ICP iteration, the pose increment and the judgement of the estimated motion.

#include <Eigen/Core>

#include <functional>
#include <vector>

namespace Quendrix {

namespace IcpSolve {

/// Smallest eigenvalue, relative to the mean one, that the normal equations may have once the
/// rotation columns are scaled to the scene's lever arm. Below it the frame leaves some motion
/// unconstrained (a single plane, two planes, a sphere) and is reported lost.
constexpr double MinRelativeEigenvalue = 1e-3;

/// Result of one linear step.
struct Step
{
    bool solved = false; ///< false: singular or degenerate system
    Eigen::Matrix<float, 6, 1> x = Eigen::Matrix<float, 6, 1>::Zero(); ///< (a0, a1, a2, t0, t1, t2)
    Eigen::Matrix4f increment = Eigen::Matrix4f::Identity();           ///< rigid update, left-multiplied
};

/// Solves the normal equations from the 27 sums (21 upper-triangle entries of A row by row, then
/// the 6 entries of b). Refused when det(A) < 1e-14 or is NaN, when A is not positive definite
/// and, with requireConditioning, when A is numerically degenerate (MinRelativeEigenvalue).
Step solve(const float* sums, bool requireConditioning = true);

/// The relative eigenvalue test alone (for tests and diagnostics): smallest eigenvalue of the
/// lever-arm scaled matrix divided by the mean eigenvalue; 0 for an unusable matrix.
double relativeConditioning(const float* sums);

enum class Motion { Lost, TooSmall, Accepted };

/// Judges the motion delta (camera at the frame start to the new camera): lost above the
/// translation (mm) or rotation (degrees) limits; too small to update below 1 mm and 2 degrees
/// when the movement-based update is on.
Motion judge(const Eigen::Matrix4f& delta, double maxTranslation, double maxRotationDegrees,
             bool movementBasedUpdate);

/// The end of a tracking run that kept the frame tracked: judges the motion from framePose to
/// the estimate (camera to volume). Lost clears tracked; an accepted motion sets pose to the new
/// pose and sets fuse; too small a motion changes neither.
void conclude(const Eigen::Matrix4f& estimate, const Eigen::Matrix4f& framePose, double maxTranslation,
              double maxRotationDegrees, bool movementBasedUpdate, Eigen::Matrix4f& pose, bool& fuse,
              bool& tracked);

/// What a tracking run reads of the parameters.
struct Settings
{
    int levels = 3;
    std::vector<int> iterations{8, 4, 3}; ///< per level, finest first; missing entries run none
    float updateThreshold = 0.1f;
    double maxTranslation = 200.0;
    double maxRotationDegrees = 45.0;
    bool movementBasedUpdate = true;
};

/// Computes the 27 sums of one iteration on a level for the estimate (camera to volume): 0, or a
/// negative result on an error, which ends the run with it.
using SumsOfLevel = std::function<int(int level, const Eigen::Matrix4f& estimate, float* sums)>;

/// The coarse-to-fine run both engines share, starting from framePose. A level runs its iterations
/// until the update is below the threshold; a system that cannot be solved skips a coarse level (its
/// wide pixels may miss the normals that fix some motion) and loses the frame on the finest level,
/// after which nothing more is computed. A run that keeps the frame tracked ends with conclude().
/// iterationsRun, when given, receives the iterations per level. Returns 0 or the error of sums.
int track(const Settings& settings, const Eigen::Matrix4f& framePose, const SumsOfLevel& sums,
          Eigen::Matrix4f& pose, bool& fuse, bool& tracked, int* iterationsRun = nullptr);

/// Inverse of a rigid transform.
Eigen::Matrix4f rigidInverse(const Eigen::Matrix4f& m);

} // namespace IcpSolve

} // namespace Quendrix
