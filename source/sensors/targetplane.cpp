/*
 * Finds where the corners of a target outlined in a depth image lie in space. Depth pixels inside
 * the outline are turned into 3-D points in millimetres, a plane is fitted to them by random
 * sampling with a least-squares refit, and the viewing ray of each corner is cut with that plane.
 * The corners thus rest on many measurements instead of the single depth at each corner. A fixed
 * seed makes the random choice, and with it the result, repeatable.
 */
#include "sensors/targetplane.h"

#include "core/geometry.h"
#include "core/logging.h"
#include "core/typedimage.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

namespace Quendrix {

namespace {

constexpr int kRansacIterations = 100;
constexpr double kPlaneThreshold = 2.5;
// Exceeding this mean only logs a warning; the plane is still used.
constexpr double kLargeResidual = 5.0;

// Inverse through the transposed cofactor matrix; false for a singular matrix.
bool invertByCofactors(const Eigen::Matrix3d& m, Eigen::Matrix3d& inverse)
{
    Eigen::Matrix3d cof;
    cof(0, 0) = m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1);
    cof(0, 1) = m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2);
    cof(0, 2) = m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0);
    cof(1, 0) = m(0, 2) * m(2, 1) - m(0, 1) * m(2, 2);
    cof(1, 1) = m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0);
    cof(1, 2) = m(0, 1) * m(2, 0) - m(0, 0) * m(2, 1);
    cof(2, 0) = m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1);
    cof(2, 1) = m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2);
    cof(2, 2) = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
    const double det = m(0, 0) * cof(0, 0) + m(0, 1) * cof(0, 1) + m(0, 2) * cof(0, 2);
    // Only an exactly zero or non-finite determinant is refused here. A tiny one goes on to the
    // division, and the final check catches an inverse that overflowed.
    if (det == 0.0 || !std::isfinite(det))
        return false;
    inverse = cof.transpose() / det;
    return inverse.allFinite();
}

} // namespace

int Random15::next()
{
    // The unsigned arithmetic wraps on purpose, which is the modulus of this linear congruential
    // generator.
    m_state = m_state * 1103515245u + 12345u;
    // Takes the higher bits because the low bits of such a generator repeat after short periods.
    // State 1 becomes 1103527590, which yields 16838; results lie in 0..32767.
    return static_cast<int>((m_state / 65536u) % 32768u);
}

// count must be at least 1, since count - 1 is unsigned and would wrap for 0.
std::size_t Random15::nextIndex(std::size_t count)
{
    const float r = static_cast<float>(next());
    const auto index = static_cast<std::size_t>(r / static_cast<float>(Max) * static_cast<float>(count - 1));
    // Rounding of a large count to single precision may land just past the last index.
    return std::min(index, count - 1);
}

bool pointInTriangle(const Eigen::Vector2d& p, const Eigen::Vector2d& a, const Eigen::Vector2d& b,
                     const Eigen::Vector2d& c)
{
    // Twice the signed area of the triangle, negative for the opposite corner order and 0 when the
    // corners are collinear.
    const double d = (c.x() - b.x()) * a.y() - b.y() * c.x() + (b.y() - c.y()) * a.x() + c.y() * b.x();
    if (d == 0.0)
        return false;
    // Signs of the numerators instead of divided weights: a point on an edge stays exactly on it.
    const double s = a.y() * c.x() - a.x() * c.y() + (c.y() - a.y()) * p.x() + (a.x() - c.x()) * p.y();
    // s and t are the weights of b and c multiplied by d, and d - s - t is that of a. For (0, 0),
    // (4, 0), (0, 4) and the point (1, 1), d = 16, s = 4, t = 4 and the rest is 8, so it is
    // inside.
    const double t = a.x() * b.y() - a.y() * b.x() + (a.y() - b.y()) * p.x() + (b.x() - a.x()) * p.y();
    // Multiplying by the sign makes the test independent of the corner order.
    const double sign = d > 0.0 ? 1.0 : -1.0;
    return s * sign >= 0.0 && t * sign >= 0.0 && (d - s - t) * sign >= 0.0;
}

double fitPlaneRansac(const std::vector<Eigen::Vector3d>& points, Eigen::Vector4d& plane, double threshold,
                      std::optional<unsigned> seed)
{
    // Without a seed the clock is used, so runs may choose different samples.
    Random15 random(seed ? *seed : static_cast<unsigned>(std::time(nullptr)));
    const std::size_t n = points.size();

    std::size_t bestCount = 0;
    double bestResidual = std::numeric_limits<double>::infinity();
    Eigen::Vector4d bestPlane = Eigen::Vector4d::Zero();

    std::vector<Eigen::Vector3d> sample(3);
    std::vector<Eigen::Vector3d> inliers;
    if (n > 0) {
        inliers.reserve(n);
        for (int iteration = 0; iteration < kRansacIterations; ++iteration) {
            // Points are drawn with replacement, so the same one can appear twice in a sample.
            for (auto& s : sample)
                s = points[random.nextIndex(n)];
            // A sample of coinciding or collinear points spans no plane; it only loses its round.
            Eigen::Vector4d candidate;
            if (fitPlaneLeastSquares(sample, &candidate) != 0)
                continue;

            inliers.clear();
            for (const auto& p : points) {
                if (std::abs(candidate.head<3>().dot(p) + candidate(3)) < threshold)
                    inliers.push_back(p);
            }
            // Only a strictly larger inlier set replaces the best, so ties keep the earlier plane.
            // As bestCount starts at 0, this also keeps an empty set away from the refit.
            if (inliers.size() <= bestCount)
                continue;

            Eigen::Vector4d refit;
            double residual = 0.0;
            // Three points give a rough plane; refitting to all its inliers averages out their
            // noise. Unlike a bad sample, a failure here ends the whole search.
            if (fitPlaneLeastSquares(inliers, &refit, &residual) != 0) {
                LOG4CXX_ERROR(getLogger(), "Error fitting plane");
                return -1.0;
            }
            bestPlane = refit;
            bestResidual = residual;
            bestCount = inliers.size();
        }
    }

    // Reached with no points, or when no round produced a plane with inliers. The caller's plane
    // is left untouched, and the negative result cannot be confused with a residual.
    if (bestCount == 0) {
        LOG4CXX_ERROR(getLogger(), "Error fitting plane");
        return -1.0;
    }
    plane = bestPlane;
    return bestResidual;
}

bool fitPlane(const TypedImage<unsigned short>* depth, const Eigen::Matrix3d& intrinsics,
              const std::vector<Eigen::Vector2d>& quad, std::vector<Eigen::Vector3d>& corners,
              std::optional<unsigned> seed)
{
    if (!depth || !depth->pixels() || depth->channels() != 1 || quad.size() < 4)
        return false;

    Eigen::Matrix3d inverse;
    if (!invertByCofactors(intrinsics, inverse)) {
        LOG4CXX_WARN(getLogger(), "Depth intrinsics cannot be inverted; the target plane is not fitted");
        return false;
    }

    const int width = depth->width();
    const int height = depth->height();
    const unsigned short* values = depth->pixels();
    std::vector<Eigen::Vector3d> points;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned short v = values[static_cast<std::size_t>(y) * width + x];
            if (v == 0)
                continue;
            const Eigen::Vector2d p(x, y);
            // The outline is split along the diagonal from corner 0 to corner 2, so the corners
            // must follow each other around it. Edges count as inside, and the combined condition
            // adds a pixel on the diagonal only once.
            if (!pointInTriangle(p, quad[0], quad[1], quad[2]) &&
                !pointInTriangle(p, quad[2], quad[3], quad[0]))
                continue;
            const double z = v / 10.0;
            // Scaling the homogeneous pixel by z before applying the inverse gives the
            // camera-space point. With a raw value of 10000 and fx = 525, a pixel 525 columns
            // right of the principal point lands at x = 1000 mm, z = 1000 mm.
            points.push_back(inverse * Eigen::Vector3d(x * z, y * z, z));
        }
    }
    if (points.empty())
        return false;

    Eigen::Vector4d plane;
    const double residual = fitPlaneRansac(points, plane, kPlaneThreshold, seed);
    if (residual < 0.0)
        return false;
    if (residual > kLargeResidual)
        LOG4CXX_WARN(getLogger(), "Plane fitting residual unusually large (" << residual << ")");

    // Collected separately so that a failing corner leaves the caller's list unchanged.
    std::vector<Eigen::Vector3d> result;
    result.reserve(quad.size());
    const Eigen::Vector3d normal = plane.head<3>();
    for (const auto& q : quad) {
        const Eigen::Vector3d ray = (inverse * Eigen::Vector3d(q.x(), q.y(), 1.0)).normalized();
        const double along = normal.dot(ray);
        // Solves normal.dot(ray * t) + plane(3) = 0. For the normal (0, 0, 1) and plane(3) =
        // -1000, the central ray gives t = 1000. A zero divisor yields a non-finite t, which the
        // next test rejects.
        const double t = -plane(3) / along;
        // A ray parallel to the plane, or meeting it behind the camera, gives no corner.
        if (std::abs(along) < 1e-9 || !std::isfinite(t) || t <= 0.0) {
            LOG4CXX_WARN(getLogger(), "Target corner does not meet the fitted plane");
            return false;
        }
        result.push_back(ray * t);
    }
    // Appends without clearing, so corners already in the list stay in front.
    corners.insert(corners.end(), result.begin(), result.end());
    return true;
}

} // namespace Quendrix
