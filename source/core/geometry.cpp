/*
 * Provides geometry in double precision: line against plane, distance from a point to a triangle,
 * a least-squares plane through points, and the cut of a triangle with a plane. The triangle cut
 * uses Line::intersectPlane for two of its edges and builds its result as a Line; the other
 * functions stand alone. Line keeps its direction as end minus start, not normalized, so parameter
 * 0 is the start and 1 the end. Results go to reference or pointer arguments, with integer return
 * codes telling whether they hold something.
 */
#include "core/geometry.h"

#include <Eigen/SVD>
#include <algorithm>
#include <cmath>

namespace Quendrix {

namespace Geometry {

Line::Line()
    : start(Eigen::Vector3d::Zero()), direction(Eigen::Vector3d::Zero()), end(Eigen::Vector3d::Zero())
{
}

Line::Line(const Eigen::Vector3d& start_, const Eigen::Vector3d& end_)
    : start(start_), direction(end_ - start_), end(end_)
{
}

Line::~Line() = default;

// Changing the end must go through here, or direction would still belong to the old end and
// intersectPlane would give wrong parameters.
void Line::setEnd(const Eigen::Vector3d& end_)
{
    end = end_;
    direction = end - start;
}

// Returns 1 for a single point, 0 when the line runs parallel beside the plane (hit and t stay
// untouched), and 2 when it lies in the plane, with the start as hit. The line is unbounded, so t
// may fall outside 0 to 1 and callers wanting the segment must test it. From z = 0 to z = 4
// against the plane z = 1 with normal (0, 0, 1), dn is 4 and pn is 1, giving t = 0.25.
int Line::intersectPlane(const Eigen::Vector3d& planePoint, const Eigen::Vector3d& planeNormal,
                         Eigen::Vector3d& hit, float* t) const
{
    const double dn = planeNormal.dot(direction);
    const double pn = planeNormal.dot(planePoint - start);
    if (dn != 0.0) {
        const double param = pn / dn;
        if (t)
            *t = static_cast<float>(param);
        hit = start + param * direction;
        return 1;
    }
    if (pn != 0.0)
        return 0;
    if (t)
        *t = 0.0f;
    hit = start;
    return 2;
}

Triangle::Triangle() : A(Eigen::Vector3d::Zero()), B(Eigen::Vector3d::Zero()), C(Eigen::Vector3d::Zero()) {}

Triangle::Triangle(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c)
    : A(a), B(b), C(c)
{
}

Triangle::~Triangle() = default;

namespace {

// Closest point parameter u in [0, 1] on the segment from x to y.
double segmentParameter(const Eigen::Vector3d& p, const Eigen::Vector3d& x, const Eigen::Vector3d& y)
{
    const Eigen::Vector3d d = y - x;
    const double len2 = d.squaredNorm();
    // Coinciding ends would lead to a division by zero; the start is then as near as the end.
    if (len2 <= 0.0)
        return 0.0;
    return std::clamp((p - x).dot(d) / len2, 0.0, 1.0);
}

} // namespace

// Writes triangle points as A + s * e0 + t * e1 and minimizes the squared distance a*s*s + 2*b*s*t
// + c*t*t + 2*d*s + 2*e*t + f over s >= 0, t >= 0, s + t <= 1. The signs of the unbounded
// minimum's s and t, and their sum, select one of seven regions; outside the triangle the minimum
// moves to an edge or corner. For A = (0,0,0), B = (1,0,0), C = (0,1,0) and the point (1,1,0),
// region 1 gives s = t = 0.5 and a squared distance of 0.5.
double Triangle::distance(const Eigen::Vector3d& point, Eigen::Vector3d* closest,
                          Eigen::Vector3d* barycentric) const
{
    const Eigen::Vector3d e0 = B - A;
    const Eigen::Vector3d e1 = C - A;
    const Eigen::Vector3d D = A - point;
    const double a = e0.dot(e0);
    const double b = e0.dot(e1);
    const double c = e1.dot(e1);
    const double d = e0.dot(D);
    const double e = e1.dot(D);
    const double f = D.dot(D);
    const double det = a * c - b * b;
    // Here s and t are still multiplied by det, which saves the division unless the point projects
    // inside. That is why their sum is compared with det and not with 1.
    double s = b * e - c * d;
    double t = b * d - a * e;
    double sqrDistance = 0.0;

    // The limit is relative to the squared edge lengths, so the triangle's scale does not matter.
    // The negated form also sends NaN this way.
    if (!(det > 1e-12 * a * c)) {
        // Zero-area triangle (coincident or collinear corners): the region formulas divide by
        // zero here, so take the nearest of the three edges instead.
        const double uAB = segmentParameter(point, A, B);
        const double uAC = segmentParameter(point, A, C);
        const double uBC = segmentParameter(point, B, C);
        // The point at uBC on edge BC is B + uBC * (C - B), which in terms of A, e0 and e1 has s =
        // 1 - uBC and t = uBC.
        const double candidates[3][2] = {{uAB, 0.0}, {0.0, uAC}, {1.0 - uBC, uBC}};
        double best = -1.0;
        for (const auto& st : candidates) {
            const double dist2 = (A + st[0] * e0 + st[1] * e1 - point).squaredNorm();
            if (best < 0.0 || dist2 < best) {
                best = dist2;
                s = st[0];
                t = st[1];
            }
        }
        sqrDistance = best;
    } else if (s + t <= det) {
        if (s < 0.0) {
            if (t < 0.0) { // region 4
                // Both edges at A are candidates. A negative d means the distance shrinks when
                // leaving A towards B, so the minimum lies on AB; otherwise edge AC is examined.
                if (d < 0.0) {
                    t = 0.0;
                    if (-d >= a) {
                        s = 1.0;
                        sqrDistance = a + 2.0 * d + f;
                    } else {
                        s = -d / a;
                        // At s = -d / a the term a*s*s equals -d*s, so the quadratic shrinks to
                        // d*s + f. The edge AC uses the same shortening with e, c and t.
                        sqrDistance = d * s + f;
                    }
                } else {
                    s = 0.0;
                    if (e >= 0.0) {
                        t = 0.0;
                        sqrDistance = f;
                    } else if (-e >= c) {
                        t = 1.0;
                        sqrDistance = c + 2.0 * e + f;
                    } else {
                        t = -e / c;
                        sqrDistance = e * t + f;
                    }
                }
            } else { // region 3
                s = 0.0;
                if (e >= 0.0) {
                    t = 0.0;
                    sqrDistance = f;
                } else if (-e >= c) {
                    t = 1.0;
                    sqrDistance = c + 2.0 * e + f;
                } else {
                    t = -e / c;
                    sqrDistance = e * t + f;
                }
            }
        } else if (t < 0.0) { // region 5
            t = 0.0;
            if (d >= 0.0) {
                s = 0.0;
                sqrDistance = f;
            } else if (-d >= a) {
                s = 1.0;
                sqrDistance = a + 2.0 * d + f;
            } else {
                s = -d / a;
                sqrDistance = d * s + f;
            }
        } else { // region 0: inside
            const double invDet = 1.0 / det;
            s *= invDet;
            t *= invDet;
            sqrDistance = s * (a * s + b * t + 2.0 * d) + t * (b * s + c * t + 2.0 * e) + f;
        }
    } else {
        if (s < 0.0) { // region 2
            const double tmp0 = b + d;
            const double tmp1 = c + e;
            // Compares the slopes at C: if tmp1 is larger, moving from C towards B reduces the
            // distance and the minimum lies on BC; otherwise it lies on AC.
            if (tmp1 > tmp0) {
                const double numer = tmp1 - tmp0;
                // This is the squared length of edge BC, so numer / denom is the fraction of the
                // way from C to B; from 1 upwards the result stays at B.
                const double denom = a - 2.0 * b + c;
                if (numer >= denom) {
                    s = 1.0;
                    t = 0.0;
                    sqrDistance = a + 2.0 * d + f;
                } else {
                    s = numer / denom;
                    t = 1.0 - s;
                    sqrDistance = s * (a * s + b * t + 2.0 * d) + t * (b * s + c * t + 2.0 * e) + f;
                }
            } else {
                s = 0.0;
                if (tmp1 <= 0.0) {
                    t = 1.0;
                    sqrDistance = c + 2.0 * e + f;
                } else if (e >= 0.0) {
                    t = 0.0;
                    sqrDistance = f;
                } else {
                    t = -e / c;
                    sqrDistance = e * t + f;
                }
            }
        } else if (t < 0.0) { // region 6
            // Mirrors region 2 with the roles of s and t exchanged: the test is made at B, and the
            // fraction runs from B to C.
            const double tmp0 = b + e;
            const double tmp1 = a + d;
            if (tmp1 > tmp0) {
                const double numer = tmp1 - tmp0;
                const double denom = a - 2.0 * b + c;
                if (numer >= denom) {
                    t = 1.0;
                    s = 0.0;
                    sqrDistance = c + 2.0 * e + f;
                } else {
                    t = numer / denom;
                    s = 1.0 - t;
                    sqrDistance = s * (a * s + b * t + 2.0 * d) + t * (b * s + c * t + 2.0 * e) + f;
                }
            } else {
                t = 0.0;
                if (tmp1 <= 0.0) {
                    s = 1.0;
                    sqrDistance = a + 2.0 * d + f;
                } else if (d >= 0.0) {
                    s = 0.0;
                    sqrDistance = f;
                } else {
                    s = -d / a;
                    sqrDistance = d * s + f;
                }
            }
        } else { // region 1
            // Only edge BC can hold the minimum here; a value of zero or less means that leaving C
            // brings no gain.
            const double numer = c + e - b - d;
            if (numer <= 0.0) {
                s = 0.0;
                t = 1.0;
                sqrDistance = c + 2.0 * e + f;
            } else {
                const double denom = a - 2.0 * b + c;
                if (numer >= denom) {
                    s = 1.0;
                    t = 0.0;
                    sqrDistance = a + 2.0 * d + f;
                } else {
                    s = numer / denom;
                    t = 1.0 - s;
                    sqrDistance = s * (a * s + b * t + 2.0 * d) + t * (b * s + c * t + 2.0 * e) + f;
                }
            }
        }
    }

    // Rounding can make the expanded form slightly negative.
    if (sqrDistance < 0.0)
        sqrDistance = 0.0;
    if (closest)
        *closest = A + s * e0 + t * e1;
    // The weights belong to A, B and C in this order and sum to 1.
    if (barycentric)
        *barycentric = Eigen::Vector3d(1.0 - s - t, s, t);
    return std::sqrt(sqrDistance);
}

} // namespace Geometry

// Returns 0 on success, 1 for fewer than three points, 2 for a non-finite coordinate, 3 when the
// points coincide and 4 when they lie on one line. The outputs are written only on success. The
// plane is (nx, ny, nz, d) with n.dot(p) + d = 0, and the residual is the mean absolute value of
// that expression over the points.
int fitPlaneLeastSquares(const std::vector<Eigen::Vector3d>& points, Eigen::Vector4d* plane, double* residual)
{
    const size_t n = points.size();
    if (n < 3)
        return 1;
    for (const auto& p : points) {
        if (!p.allFinite())
            return 2;
    }

    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    for (const auto& p : points)
        mean += p;
    mean /= static_cast<double>(n);

    double spread = 0.0;
    for (const auto& p : points)
        spread += (p - mean).norm();
    if (!(spread > 0.0))
        return 3;
    // Scale so that the mean distance from the centroid is 1, which keeps AᵀA well conditioned.
    const double scale = static_cast<double>(n) / spread;

    Eigen::Matrix4d ata = Eigen::Matrix4d::Zero();
    for (const auto& p : points) {
        Eigen::Vector4d row;
        row << (p - mean) * scale, 1.0;
        ata += row * row.transpose();
    }
    Eigen::JacobiSVD<Eigen::Matrix4d> svd(ata, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Vector4d sigma = svd.singularValues();
    // Points on one line leave two directions without support: the plane is not determined.
    if (!(sigma(2) > 1e-12 * sigma(0)))
        return 4;
    // Eigen sorts singular values in decreasing order, so the last column is the direction with
    // the smallest squared error. Its sign is arbitrary, so the normal may point to either side.
    Eigen::Vector4d coeffs = svd.matrixV().col(3);

    // Undoes the centring and scaling: n.dot((p - mean) * scale) + d equals (scale * n).dot(p) + d
    // - (scale * n).dot(mean). The normal must be scaled first, since the next line uses the
    // scaled one.
    coeffs.head<3>() *= scale;
    coeffs(3) -= coeffs.head<3>().dot(mean);
    const double normalLength = coeffs.head<3>().norm();
    if (normalLength > 1e-6)
        coeffs /= normalLength;

    if (residual) {
        double sum = 0.0;
        for (const auto& p : points)
            sum += std::abs(coeffs.head<3>().dot(p) + coeffs(3));
        *residual = sum / static_cast<double>(n);
    }
    if (plane)
        *plane = coeffs;
    return 0;
}

// Tests the edges AB, BC and CA in turn and joins two hits into the segment. edgePair is 0 for AB
// with BC, 1 for AB with CA and 2 for BC with CA. The segment and edgePair count only when 1 is
// returned, as a single hit may already have written them. For A = (0,0,0), B = (0,0,2), C =
// (4,0,0) and the plane z = 1, AB is hit at (0,0,1) and BC at (2,0,1), so the pair is 0.
int intersectTrianglePlane(const Geometry::Triangle& triangle, const Eigen::Vector3d& planePoint,
                           const Eigen::Vector3d& planeNormal, Geometry::Line& segment, int* edgePair)
{
    const Eigen::Vector3d& A = triangle.A;
    const Eigen::Vector3d& B = triangle.B;
    const Eigen::Vector3d& C = triangle.C;
    int pair = 0;
    if (edgePair)
        *edgePair = 0;

    bool haveFirst = false;
    {
        const Eigen::Vector3d ab = B - A;
        const double dn = planeNormal.dot(ab);
        const double pn = planeNormal.dot(planePoint - A);
        if (dn != 0.0) {
            const double t = pn / dn;
            const float tf = static_cast<float>(t);
            if (tf >= 0.0f && tf <= 1.0f) {
                const Eigen::Vector3d p = A + t * ab;
                segment = Geometry::Line(p, p);
                haveFirst = true;
            }
        } else if (pn == 0.0) {
            // AB lies in the plane. Starting at A lets the hit of BC at B complete the whole edge
            // as the segment.
            segment = Geometry::Line(A, A);
            haveFirst = true;
        }
    }

    Eigen::Vector3d hit;
    float t = 0.0f;
    const Geometry::Line bc(B, C);
    const int rbc = bc.intersectPlane(planePoint, planeNormal, hit, &t);
    if (rbc != 0 && t >= 0.0f && t <= 1.0f) {
        if (haveFirst) {
            segment.setEnd(hit);
            return 1;
        }
        pair = 2;
        if (edgePair)
            *edgePair = pair;
        segment = Geometry::Line(hit, hit);
        haveFirst = true;
    }

    const Geometry::Line ca(C, A);
    const int rca = ca.intersectPlane(planePoint, planeNormal, hit, &t);
    // The return code is tested first because on 0 both t and hit still hold the values from BC.
    // Without an earlier hit, CA alone cannot form a segment.
    if (rca == 0 || t < 0.0f || t > 1.0f || !haveFirst)
        return 0;
    if (pair == 0)
        pair = 1;
    if (edgePair)
        *edgePair = pair;
    segment.setEnd(hit);
    return 1;
}

} // namespace Quendrix
