#pragma once
// Small geometric routines: least-squares plane fit, line/plane and triangle/plane
// intersection, and the distance from a point to a triangle.

#include <Eigen/Core>
#include <vector>

namespace Quendrix {

namespace Geometry {

/// A line through start and end; direction is always end - start. As a segment the
/// parameter t runs from 0 (start) to 1 (end).
class Line
{
  public:
    Line();
    Line(const Eigen::Vector3d& start, const Eigen::Vector3d& end);
    virtual ~Line();

    void setEnd(const Eigen::Vector3d& end);

    /// Intersects the infinite line with the plane through planePoint with normal planeNormal
    /// (any length). Returns 1 with hit and t for one crossing (t not limited to 0..1),
    /// 0 when the line is parallel to and off the plane (hit and t untouched), and 2 when the
    /// line lies in the plane (hit = start, t = 0).
    int intersectPlane(const Eigen::Vector3d& planePoint, const Eigen::Vector3d& planeNormal,
                       Eigen::Vector3d& hit, float* t = nullptr) const;

    Eigen::Vector3d start;
    Eigen::Vector3d direction;
    Eigen::Vector3d end;
};

class Triangle
{
  public:
    Triangle();
    Triangle(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c);
    virtual ~Triangle();

    /// Euclidean (unsigned) distance from point to the nearest point of the triangle, edges and
    /// corners included. closest receives that point, barycentric its weights of A, B and C.
    double distance(const Eigen::Vector3d& point, Eigen::Vector3d* closest = nullptr,
                    Eigen::Vector3d* barycentric = nullptr) const;

    Eigen::Vector3d A;
    Eigen::Vector3d B;
    Eigen::Vector3d C;
};

} // namespace Geometry

/// Fits the plane a·x + b·y + c·z + d = 0 through the points in the least-squares sense, with
/// (a, b, c) of unit length. residual receives the mean absolute distance of the points from
/// the plane. Returns 0 on success, non-zero when the plane is not determined (fewer than three
/// points, non-finite coordinates, or points that are all equal or all on one line); the
/// outputs are then left untouched.
int fitPlaneLeastSquares(const std::vector<Eigen::Vector3d>& points, Eigen::Vector4d* plane = nullptr,
                         double* residual = nullptr);

/// Cuts the triangle with the plane through planePoint with normal planeNormal. Returns 1 with
/// the segment when the plane crosses two edges; edgePair tells which: 0 for A→B and B→C, 1 for
/// A→B and C→A, 2 for B→C and C→A. An edge A→B lying in the plane counts as a crossing at A.
/// Returns 0 otherwise (segment may then hold a partial start point).
int intersectTrianglePlane(const Geometry::Triangle& triangle, const Eigen::Vector3d& planePoint,
                           const Eigen::Vector3d& planeNormal, Geometry::Line& segment,
                           int* edgePair = nullptr);

} // namespace Quendrix
