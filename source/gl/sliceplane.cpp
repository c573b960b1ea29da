/*
 * Finds where a slice plane meets another plane or a segment. intersectPlane computes the line
 * shared by two unbounded planes, has clipToRectangle cut it against each rectangle, and keeps the
 * shorter interval. Normals are expected to have unit length, since nothing here normalises them.
 * The objects hold no state that these computations change.
 */
#include "gl/sliceplane.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>

namespace Quendrix {

namespace {

/// Parameters s along the line p0 + s d where it crosses the edges of plane's rectangle, or
/// (0, 0) when it does not cross exactly two of them.
Eigen::Vector2d clipToRectangle(const SlicePlane& plane, const Eigen::Vector3d& p0, const Eigen::Vector3d& d)
{
    const Eigen::Vector3d o = plane.center();
    const Eigen::Vector3d x = plane.width() * plane.xAxis();
    const Eigen::Vector3d y = plane.height() * plane.yAxis();
    // Listed around the outline, so consecutive corners, wrapping at the end, share an edge.
    const Eigen::Vector3d corners[4] = {o - x - y, o - x + y, o + x + y, o + x - y};

    double crossings[4] = {0.0, 0.0, 0.0, 0.0};
    int count = 0;
    for (int i = 0; i < 4; ++i) {
        const Eigen::Vector3d& q = corners[i];
        const Eigen::Vector3d edge = corners[(i + 1) % 4] - q;
        const double length = edge.norm();
        const Eigen::Vector3d e = edge / length;
        // Closest approach of p0 + s d and q + tau e: normal equations of [d, -e] (s, tau) = q - p0.
        const Eigen::Vector3d rhs = q - p0;
        const double a11 = d.dot(d);
        const double a12 = -d.dot(e);
        const double a22 = e.dot(e);
        const double b1 = d.dot(rhs);
        const double b2 = -e.dot(rhs);
        // Zero when line and edge are parallel, as no single closest point exists then.
        const double det = a11 * a22 - a12 * a12;
        // Written so that a degenerate edge (NaN direction) is skipped as well.
        if (!(std::abs(det) > 1e-10))
            continue;
        const double s = (a22 * b1 - a12 * b2) / det;
        const double tau = (a11 * b2 - a12 * b1) / det;
        // As e has unit length, tau is a distance along the edge. For half extents 2 and 1 and a
        // line along x through the centre, the two side edges give s = -2 and 2, and the parallel
        // ones are skipped.
        if (tau >= 0.0 && tau <= length)
            crossings[count++] = s;
    }
    if (count == 2)
        return Eigen::Vector2d(crossings[0], crossings[1]);
    return Eigen::Vector2d::Zero();
}

} // namespace

SlicePlane::SlicePlane() = default;

SlicePlane::SlicePlane(const Eigen::Matrix4d& matrix, double width, double height)
    : m_matrix(matrix), m_width(width), m_height(height)
{
}

int SlicePlane::dominantAxis(const Eigen::Vector3d& v)
{
    const double ax = std::abs(v.x());
    const double ay = std::abs(v.y());
    const double az = std::abs(v.z());
    if (az > std::max(ax, ay))
        return 2;
    if (ay > ax)
        return 1;
    return 0;
}

int SlicePlane::getDominantAxis() const
{
    return dominantAxis(normal());
}

bool SlicePlane::intersectPlane(const SlicePlane& other, Eigen::Vector3d& p1, Eigen::Vector3d& p2) const
{
    const Eigen::Vector3d n1 = normal();
    const Eigen::Vector3d n2 = other.normal();
    Eigen::Vector3d d = n2.cross(n1);
    // Also protects the divisions below: for unit normals, 1 - t * t is the squared length of this
    // cross product.
    if (std::abs(d.x()) < 1e-10 && std::abs(d.y()) < 1e-10 && std::abs(d.z()) < 1e-10)
        return false;
    d.normalize();

    const double c1 = n1.dot(center());
    const double c2 = n2.dot(other.center());
    const double t = n1.dot(n2);
    const double u = (c1 - t * c2) / (1.0 - t * t);
    const double v = (c2 - t * c1) / (1.0 - t * t);
    // The point of the shared line that is a combination of both normals. Planes z = 5 and x = 3
    // give t = 0, u = 5, v = 3 and p0 = (3, 0, 5).
    const Eigen::Vector3d p0 = v * n2 + u * n1;

    const Eigen::Vector2d be = clipToRectangle(other, p0, d);
    const Eigen::Vector2d cf = clipToRectangle(*this, p0, d);
    // The shorter interval is the part that lies inside both rectangles.
    const Eigen::Vector2d kept = std::abs(be[1] - be[0]) > std::abs(cf[1] - cf[0]) ? cf : be;

    // A rectangle that yields no interval returned (0, 0), which wins as the shorter one and leads
    // to the unit-length fallback. Planes without extent always end there.
    if (kept[0] != kept[1]) {
        p1 = p0 + kept[0] * d;
        p2 = p0 + kept[1] * d;
    } else {
        p1 = p0;
        p2 = p0 + d;
    }
    return true;
}

bool SlicePlane::intersectSegment(const Eigen::Vector3d& a, const Eigen::Vector3d& b, Eigen::Vector3d& point,
                                  double& t) const
{
    const Eigen::Vector3d n = normal();
    const double denominator = n.dot(b - a);
    // This is the change in height over the segment, so a very short segment is refused too,
    // whatever its direction.
    if (std::abs(denominator) < 0.001)
        return false;
    // For the plane z = 0 and a segment from z = -1 to z = 3, t = 1 / 4.
    t = n.dot(center() - a) / denominator;
    point = a + t * (b - a);
    return t >= 0.0 && t <= 1.0;
}

SlicePlane slicePlaneForOrientation(int orientation)
{
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    // Each set of axes keeps x cross y equal to the normal; preserve that when changing a sign.
    if (orientation == 1) {
        matrix.block<3, 1>(0, 0) = Eigen::Vector3d(0, 1, 0);
        matrix.block<3, 1>(0, 1) = Eigen::Vector3d(0, 0, -1);
        matrix.block<3, 1>(0, 2) = Eigen::Vector3d(-1, 0, 0);
    } else if (orientation == 2) {
        matrix.block<3, 1>(0, 0) = Eigen::Vector3d(1, 0, 0);
        matrix.block<3, 1>(0, 1) = Eigen::Vector3d(0, 0, -1);
        matrix.block<3, 1>(0, 2) = Eigen::Vector3d(0, 1, 0);
    }
    return SlicePlane(matrix, 0.0, 0.0);
}

} // namespace Quendrix
