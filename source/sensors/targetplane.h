#pragma once
// The plane of a flat calibration target measured by a depth camera: the depth points inside
// the target's image outline are fitted with a random-sample consensus search, and the outline's
// corners are lifted onto that plane.

#include <Eigen/Core>
#include <cstddef>
#include <optional>
#include <vector>

namespace Quendrix {

template <typename T> class TypedImage;

/// A small linear congruential generator with 15-bit outputs (0 to 32767). The plane search
/// owns one per call, so its samples never depend on the platform's rand() range or on other
/// users of a process-wide generator.
class Random15
{
  public:
    static constexpr int Max = 32767;

    explicit Random15(unsigned seed) : m_state(seed) {}
    int next();
    /// An index from 0 to count - 1 (count positive) scaled from the next draw in single
    /// precision; never count or more, however large count is.
    std::size_t nextIndex(std::size_t count);

  private:
    unsigned m_state;
};

/// True when p lies inside the triangle (a, b, c) or on its border; the winding does not
/// matter. A degenerate triangle contains no point.
bool pointInTriangle(const Eigen::Vector2d& p, const Eigen::Vector2d& a, const Eigen::Vector2d& b,
                     const Eigen::Vector2d& c);

/// Searches the plane (a, b, c, d) with a·x + b·y + c·z + d = 0 that most points lie on within
/// threshold (millimetres), in 100 rounds of three random samples, and refits it through its
/// inliers. Returns the mean absolute distance of the inliers from that plane, or -1 when no
/// plane could be determined (plane is then untouched). Without a seed the generator starts
/// from the current time in seconds.
double fitPlaneRansac(const std::vector<Eigen::Vector3d>& points, Eigen::Vector4d& plane, double threshold,
                      std::optional<unsigned> seed = std::nullopt);

/// Fits the target's plane to the valid depth pixels (tenths of a millimetre) inside the
/// quadrilateral (q0, q1, q2, q3; depth-image pixels) and appends, for every entry of quad, the
/// point where its viewing ray meets the plane (millimetres, depth-camera coordinates). False,
/// with nothing appended, when the plane or a corner cannot be determined.
bool fitPlane(const TypedImage<unsigned short>* depth, const Eigen::Matrix3d& intrinsics,
              const std::vector<Eigen::Vector2d>& quad, std::vector<Eigen::Vector3d>& corners,
              std::optional<unsigned> seed = std::nullopt);

} // namespace Quendrix
