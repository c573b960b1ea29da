#include "mesh/boxclosure.h"

#include "core/mesh.h"
#include "mesh/surfacetopology.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Quendrix {

namespace {

using Eigen::Vector3d;
using Eigen::Vector3i;

/// The edges used by one face, in that face's direction, and the number of edges not used once in
/// each direction by two faces.
struct EdgeTally
{
    std::vector<std::pair<int, int>> open;
    int irregular = 0;
};

EdgeTally tallyEdges(const std::vector<Vector3i>& faces)
{
    EdgeTally tally;
    const std::vector<EdgeUse> uses = edgeUses(faces);
    forEachEdge(uses, [&](size_t first, size_t last) {
        const int low = int(uses[first].key >> 32), high = int(uses[first].key & 0xffffffffu);
        if (last - first == 1)
            tally.open.push_back(uses[first].direction > 0 ? std::make_pair(low, high)
                                                           : std::make_pair(high, low));
        else if (last - first != 2 || uses[first].direction == uses[first + 1].direction)
            ++tally.irregular;
    });
    return tally;
}

/// a + b as the rounded sum s and its exact error e.
void twoSum(double a, double b, double& s, double& e)
{
    s = a + b;
    const double bb = s - a;
    e = (a - (s - bb)) + (b - bb);
}

/// The exact sign of the sum of the terms: added up without loss into a sequence of parts of
/// growing size that do not overlap, whose largest part carries the sign.
int exactSign(const double* terms, int count)
{
    double parts[32];
    int size = 0;
    for (int t = 0; t < count; ++t) {
        double q = terms[t];
        int kept = 0;
        for (int i = 0; i < size; ++i) {
            double s, e;
            twoSum(q, parts[i], s, e);
            if (e != 0)
                parts[kept++] = e;
            q = s;
        }
        if (q != 0)
            parts[kept++] = q;
        size = kept;
    }
    return size == 0 ? 0 : (parts[size - 1] > 0 ? 1 : -1);
}

/// The turn a -> b -> c, exactly: 1 to the left, -1 to the right, 0 straight on. Loops are
/// closed where points coincide or lie on one line, so near ties must not be guessed.
int turn(double ax, double ay, double bx, double by, double cx, double cy)
{
    const double ux = bx - ax, uy = by - ay, vx = cx - ax, vy = cy - ay;
    // A difference is zero exactly when its two numbers are equal.
    if ((ux == 0 || vy == 0) && (uy == 0 || vx == 0))
        return 0;
    const double left = ux * vy, right = uy * vx, det = left - right;
    // Beyond the rounding of the differences, the products and their difference, the sign holds.
    const double bound = 1e-15 * (std::abs(left) + std::abs(right));
    if (det > bound)
        return 1;
    if (det < -bound)
        return -1;
    // Each difference as two parts without loss, each product of parts as two parts by a fused
    // multiply-add: sixteen terms whose sum is the determinant exactly.
    double d[4][2];
    const double pairs[4][2] = {{bx, ax}, {cy, ay}, {by, ay}, {cx, ax}};
    for (int i = 0; i < 4; ++i)
        twoSum(pairs[i][0], -pairs[i][1], d[i][0], d[i][1]);
    double terms[16];
    int n = 0;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            const double p = d[0][i] * d[1][j], q = d[2][i] * d[3][j];
            terms[n++] = p;
            terms[n++] = std::fma(d[0][i], d[1][j], -p);
            terms[n++] = -q;
            terms[n++] = -std::fma(d[2][i], d[3][j], -q);
        }
    return exactSign(terms, n);
}

struct Point
{
    double x, y;
    int id;
};

bool sameSpot(const Point& a, const Point& b)
{
    return a.x == b.x && a.y == b.y;
}

int turn(const Point& a, const Point& b, const Point& c)
{
    return turn(a.x, a.y, b.x, b.y, c.x, c.y);
}

double signedArea(const std::vector<Point>& ring)
{
    double sum = 0;
    for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++)
        sum += (ring[j].x - ring[i].x) * (ring[i].y + ring[j].y);
    return sum / 2;
}

/// 1 when (x, y) lies inside the ring, 0 outside, -1 on it.
int containment(const std::vector<Point>& ring, double x, double y)
{
    const Point p{x, y, -1};
    bool inside = false;
    for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
        const Point &a = ring[i], &b = ring[j];
        if (turn(a, b, p) == 0 && std::min(a.x, b.x) <= x && x <= std::max(a.x, b.x) &&
            std::min(a.y, b.y) <= y && y <= std::max(a.y, b.y))
            return -1;
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x)
            inside = !inside;
    }
    return inside ? 1 : 0;
}

/// Smallest union of vertex indices: loops joined where two copies of one place meet.
class VertexUnion
{
  public:
    int find(int v)
    {
        if (size_t(v) >= m_parent.size())
            return v;
        while (m_parent[size_t(v)] != v) {
            m_parent[size_t(v)] = m_parent[size_t(m_parent[size_t(v)])];
            v = m_parent[size_t(v)];
        }
        return v;
    }
    void join(int a, int b)
    {
        grow(std::max(a, b));
        a = find(a);
        b = find(b);
        if (a == b)
            return;
        m_parent[size_t(std::max(a, b))] = std::min(a, b);
        m_joined.push_back(std::min(a, b));
    }
    /// The vertices that others were joined to.
    const std::vector<int>& joined() const { return m_joined; }

  private:
    void grow(int v)
    {
        const size_t old = m_parent.size();
        if (size_t(v) < old)
            return;
        m_parent.resize(size_t(v) + 1);
        std::iota(m_parent.begin() + std::ptrdiff_t(old), m_parent.end(), int(old));
    }
    std::vector<int> m_parent;
    std::vector<int> m_joined;
};

/// Keeps the part of the surface where keep * (x[axis] - value) <= 0. Vertices within snap of the
/// plane are first put on it, so that no cut lands a rounding error away from a vertex or from
/// another plane's cut point. Cut points lie exactly on the plane, one per cut edge. created
/// follows the faces: true for those the cut made.
void clipByPlane(Mesh& mesh, std::vector<bool>& created, int axis, double value, int keep, double snap)
{
    std::vector<Vector3d>& vertices = mesh.vertices;
    for (Vector3d& v : vertices)
        if (std::abs(v[axis] - value) <= snap)
            v[axis] = value;
    auto distance = [&](int v) { return keep * (value - vertices[size_t(v)][axis]); }; // >= 0: kept
    std::unordered_map<uint64_t, int> cuts;
    auto cut = [&](int a, int b) {
        if (a > b)
            std::swap(a, b);
        const auto found = cuts.find(edgeKey(a, b));
        if (found != cuts.end())
            return found->second;
        const double da = distance(a), db = distance(b);
        Vector3d p = vertices[size_t(a)] + da / (da - db) * (vertices[size_t(b)] - vertices[size_t(a)]);
        p[axis] = value;
        vertices.push_back(p);
        const int index = int(vertices.size()) - 1;
        cuts.emplace(edgeKey(a, b), index);
        return index;
    };
    std::vector<Vector3i> kept;
    std::vector<bool> keptCreated;
    kept.reserve(mesh.faces.size());
    keptCreated.reserve(mesh.faces.size());
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        const Vector3i& face = mesh.faces[f];
        const double d[3] = {distance(face[0]), distance(face[1]), distance(face[2])};
        if (d[0] >= 0 && d[1] >= 0 && d[2] >= 0) {
            kept.push_back(face);
            keptCreated.push_back(created[f]);
            continue;
        }
        int polygon[4];
        int n = 0;
        for (int k = 0; k < 3; ++k) {
            const int j = (k + 1) % 3;
            if (d[k] >= 0)
                polygon[n++] = face[k];
            if ((d[k] > 0 && d[j] < 0) || (d[k] < 0 && d[j] > 0))
                polygon[n++] = cut(face[k], face[j]);
        }
        for (int k = 1; k + 1 < n; ++k) {
            kept.emplace_back(polygon[0], polygon[k], polygon[k + 1]);
            keptCreated.push_back(true);
        }
    }
    mesh.faces.swap(kept);
    created.swap(keptCreated);
}

// --- Ear clipping of a polygon with holes: outer ring counter-clockwise, holes clockwise, every
// vertex kept (the rings' vertices are shared with the surface). A ring may pass one place more
// than once, as long as the polygon's inside there comes in separate wedges: where a hole is
// bridged to its ring, and where a ring meets itself or a hole at a point.

class EarClipper
{
  public:
    bool run(const std::vector<Point>& outer, const std::vector<std::vector<Point>>& holes,
             std::vector<Vector3i>& triangles)
    {
        int start = ring(outer);
        std::vector<int> leftmost;
        for (const std::vector<Point>& hole : holes) {
            const int first = ring(hole);
            int best = first, p = first;
            do {
                if (at(p).x < at(best).x || (at(p).x == at(best).x && at(p).y < at(best).y))
                    best = p;
                p = nextOf(p);
            } while (p != first);
            leftmost.push_back(best);
        }
        std::sort(leftmost.begin(), leftmost.end(), [&](int a, int b) {
            return at(a).x < at(b).x || (at(a).x == at(b).x && at(a).y < at(b).y);
        });
        for (int hole : leftmost) {
            const int bridge = holeBridge(hole, start);
            if (bridge < 0)
                return false;
            split(bridge, hole);
            start = bridge;
        }
        return clip(start, triangles);
    }

  private:
    struct Node
    {
        Point p;
        int prev = -1, next = -1;
    };

    int ring(const std::vector<Point>& points)
    {
        const int first = int(m_nodes.size());
        for (size_t i = 0; i < points.size(); ++i) {
            Node n{points[i]};
            n.prev = first + int((i + points.size() - 1) % points.size());
            n.next = first + int((i + 1) % points.size());
            m_nodes.push_back(n);
        }
        return first;
    }
    const Point& at(int i) const { return m_nodes[size_t(i)].p; }
    int prevOf(int i) const { return m_nodes[size_t(i)].prev; }
    int nextOf(int i) const { return m_nodes[size_t(i)].next; }

    /// Whether the diagonal from node a towards point b starts inside the polygon's wedge at a.
    bool locallyInside(int a, const Point& b) const
    {
        const Point &p = at(prevOf(a)), &q = at(a), &n = at(nextOf(a));
        return turn(p, q, n) >= 0 ? turn(q, n, b) > 0 && turn(q, b, p) > 0
                                  : !(turn(q, n, b) <= 0 && turn(q, b, p) <= 0);
    }

    /// The ring vertex the hole's leftmost vertex is joined to: the one a ray to the left reaches,
    /// or a vertex inside the triangle it spans that makes the smallest angle with the ray.
    int holeBridge(int hole, int start) const
    {
        const double hx = at(hole).x, hy = at(hole).y;
        double qx = -std::numeric_limits<double>::infinity();
        int m = -1, p = start;
        do {
            const Point &a = at(p), &b = at(nextOf(p));
            if (hy <= a.y && hy >= b.y && b.y != a.y) {
                const double x = a.x + (hy - a.y) * (b.x - a.x) / (b.y - a.y);
                if (x <= hx && x > qx) {
                    qx = x;
                    m = a.x < b.x ? p : nextOf(p);
                    if (x == hx)
                        return m;
                }
            }
            p = nextOf(p);
        } while (p != start);
        if (m < 0)
            return -1;
        const int stop = m;
        const double mx = at(m).x, my = at(m).y;
        double tanMin = std::numeric_limits<double>::infinity();
        const Point r0{hy < my ? hx : qx, hy, -1}, r1{mx, my, -1}, r2{hy < my ? qx : hx, hy, -1};
        p = m;
        do {
            const Point& n = at(p);
            if (hx >= n.x && n.x >= mx && hx != n.x && turn(r0, r1, n) >= 0 && turn(r1, r2, n) >= 0 &&
                turn(r2, r0, n) >= 0) {
                const double tan = std::abs(hy - n.y) / (hx - n.x);
                if (locallyInside(p, at(hole)) && (tan < tanMin || (tan == tanMin && n.x > at(m).x))) {
                    m = p;
                    tanMin = tan;
                }
            }
            p = nextOf(p);
        } while (p != stop);
        return m;
    }

    /// Joins a and b by two opposite edges, with a copy of each.
    void split(int a, int b)
    {
        Node a2 = m_nodes[size_t(a)], b2 = m_nodes[size_t(b)];
        const int ia2 = int(m_nodes.size()), ib2 = ia2 + 1;
        const int an = nextOf(a), bp = prevOf(b);
        m_nodes.push_back(a2);
        m_nodes.push_back(b2);
        m_nodes[size_t(a)].next = b;
        m_nodes[size_t(b)].prev = a;
        m_nodes[size_t(ia2)].next = an;
        m_nodes[size_t(an)].prev = ia2;
        m_nodes[size_t(ib2)].next = ia2;
        m_nodes[size_t(ia2)].prev = ib2;
        m_nodes[size_t(bp)].next = ib2;
        m_nodes[size_t(ib2)].prev = bp;
    }

    /// Whether an edge of node n, at the triangle's corner x whose sides run along a polygon edge
    /// to e and along the new diagonal to d, enters the triangle or runs along the diagonal.
    bool entersCorner(const Point& x, const Point& e, const Point& d, int n) const
    {
        const int side = turn(x, e, d);
        for (int other : {prevOf(n), nextOf(n)}) {
            const Point& q = at(other);
            if (sameSpot(q, x))
                return true;
            const int fromEdge = turn(x, e, q), fromDiagonal = turn(x, d, q);
            if (fromEdge == side && fromDiagonal == -side)
                return true;
            if (fromDiagonal == 0 && (q.x - x.x) * (d.x - x.x) + (q.y - x.y) * (d.y - x.y) > 0)
                return true;
        }
        return false;
    }

    bool isEar(int ear) const
    {
        const int ia = prevOf(ear), ic = nextOf(ear);
        const Point &a = at(ia), &b = at(ear), &c = at(ic);
        if (turn(a, b, c) <= 0)
            return false;
        const double x0 = std::min({a.x, b.x, c.x}), x1 = std::max({a.x, b.x, c.x});
        const double y0 = std::min({a.y, b.y, c.y}), y1 = std::max({a.y, b.y, c.y});
        for (int p = nextOf(ic); p != ia; p = nextOf(p)) {
            const Point& n = at(p);
            if (n.x < x0 || n.x > x1 || n.y < y0 || n.y > y1 || sameSpot(n, b))
                continue; // another pass of b's place keeps out of b's wedge
            if (sameSpot(n, a)) {
                if (entersCorner(a, b, c, p))
                    return false;
            } else if (sameSpot(n, c)) {
                if (entersCorner(c, b, a, p))
                    return false;
            } else if (turn(a, b, n) >= 0 && turn(b, c, n) >= 0 && turn(c, a, n) >= 0) {
                return false;
            }
        }
        return true;
    }

    /// Whether the segment from a to c crosses or touches an edge of the ring elsewhere than at
    /// the places of a and c, or runs along an edge.
    bool crossesRing(int a, int c) const
    {
        const Point &pa = at(a), &pc = at(c);
        int p = a;
        do {
            const int q = nextOf(p);
            const Point &s = at(p), &t = at(q);
            const bool sAtEnd = sameSpot(s, pa) || sameSpot(s, pc),
                       tAtEnd = sameSpot(t, pa) || sameSpot(t, pc);
            if (sAtEnd && tAtEnd) {
                if (!sameSpot(s, t) &&
                    ((sameSpot(s, pa) && sameSpot(t, pc)) || (sameSpot(s, pc) && sameSpot(t, pa))))
                    return true; // along an edge
            } else {
                const int o1 = turn(pa, pc, s), o2 = turn(pa, pc, t), o3 = turn(s, t, pa),
                          o4 = turn(s, t, pc);
                auto within = [](const Point& u, const Point& v, const Point& w) {
                    return std::min(u.x, v.x) <= w.x && w.x <= std::max(u.x, v.x) &&
                           std::min(u.y, v.y) <= w.y && w.y <= std::max(u.y, v.y);
                };
                if (!sAtEnd && o1 == 0 && within(pa, pc, s))
                    return true;
                if (!tAtEnd && o2 == 0 && within(pa, pc, t))
                    return true;
                if (o1 * o2 < 0 && o3 * o4 < 0)
                    return true;
            }
            p = q;
        } while (p != a);
        return false;
    }

    /// When no ear is left, the ring is cut in two along a diagonal that lies inside it.
    bool splitAtDiagonal(int start, std::vector<Vector3i>& triangles)
    {
        long long budget = 50000000;
        int a = start;
        do {
            for (int c = nextOf(nextOf(a)); c != prevOf(a); c = nextOf(c)) {
                const Point &pa = at(a), &pc = at(c);
                if (sameSpot(pa, pc) || !locallyInside(a, pc) || !locallyInside(c, pa))
                    continue;
                budget -= 1000;
                if (budget < 0)
                    return false;
                if (crossesRing(a, c))
                    continue;
                const int c2 = int(m_nodes.size()) + 1;
                split(a, c);
                return clip(a, triangles) && clip(c2, triangles);
            }
            a = nextOf(a);
        } while (a != start);
        return false;
    }

    /// How well shaped the ear's triangle is: twice its area over its longest side squared.
    double earShape(int ear) const
    {
        const Point &a = at(prevOf(ear)), &b = at(ear), &c = at(nextOf(ear));
        const double abx = b.x - a.x, aby = b.y - a.y, acx = c.x - a.x, acy = c.y - a.y, bcx = c.x - b.x,
                     bcy = c.y - b.y;
        const double longest =
            std::max({abx * abx + aby * aby, acx * acx + acy * acy, bcx * bcx + bcy * bcy});
        return std::abs(abx * acy - aby * acx) / longest;
    }

    void cutEar(int ear, std::vector<Vector3i>& triangles)
    {
        const int prev = prevOf(ear), next = nextOf(ear);
        triangles.emplace_back(at(prev).id, at(ear).id, at(next).id);
        m_nodes[size_t(next)].prev = prev;
        m_nodes[size_t(prev)].next = next;
    }

    bool clip(int ear, std::vector<Vector3i>& triangles)
    {
        // Points a rounding error off one line are taken as on it: an ear there would be a
        // sliver. Only when no other ear is left is the best shaped of them cut.
        const double sliver = 1e-9;
        int stop = ear;
        while (prevOf(ear) != nextOf(ear)) {
            const int next = nextOf(ear);
            if (earShape(ear) > sliver && isEar(ear)) {
                cutEar(ear, triangles);
                ear = next;
                stop = next;
                continue;
            }
            ear = next;
            if (ear != stop)
                continue;
            // A full turn without a well shaped ear.
            int best = -1;
            double bestShape = 0;
            int p = ear;
            do {
                const double shape = earShape(p);
                if (shape > bestShape && isEar(p)) {
                    best = p;
                    bestShape = shape;
                }
                p = nextOf(p);
            } while (p != ear);
            if (best < 0)
                return splitAtDiagonal(ear, triangles);
            ear = nextOf(best);
            stop = ear;
            cutEar(best, triangles);
        }
        return true;
    }

    std::vector<Node> m_nodes;
};

// --- The box's faces --------------------------------------------------------------------------

/// A place on a side's border: the border edge (0: v = v0, 1: u = u1, 2: v = v1, 3: u = u0, each
/// running counter-clockwise from its first corner) and the coordinate along it, growing that way.
struct BorderKey
{
    int edge;
    double s;
    bool operator<(const BorderKey& o) const { return edge != o.edge ? edge < o.edge : s < o.s; }
    bool operator==(const BorderKey& o) const { return edge == o.edge && s == o.s; }
};

/// One face of the box seen from outside: u and v span it, u x v points out of the box.
struct Side
{
    int axis, sign, uAxis, vAxis;
    double plane, u0, u1, v0, v1;

    /// Whether (u, v) lies on the border, and where.
    bool border(double u, double v, BorderKey& key) const
    {
        if (v == v0 && u < u1)
            key = {0, u};
        else if (u == u1 && v < v1)
            key = {1, v};
        else if (v == v1 && u > u0)
            key = {2, -u};
        else if (u == u0 && v > v0)
            key = {3, -v};
        else
            return false;
        return true;
    }
    std::pair<double, double> cornerUv(int k) const { return {k == 1 || k == 2 ? u1 : u0, k >= 2 ? v1 : v0}; }
    BorderKey cornerKey(int k) const
    {
        const auto c = cornerUv(k);
        BorderKey key{};
        border(c.first, c.second, key);
        return key;
    }
    /// The direction border edge k runs.
    static Point forward(int k)
    {
        return {k == 0 ? 1.0 : (k == 2 ? -1.0 : 0.0), k == 1 ? 1.0 : (k == 3 ? -1.0 : 0.0), -1};
    }
    /// The side that shares border edge k.
    int neighbour(int k) const
    {
        const int axisOf = k % 2 == 0 ? vAxis : uAxis;
        const int signOf = k == 1 || k == 2 ? 1 : -1;
        return 2 * axisOf + (signOf > 0 ? 1 : 0);
    }
};

/// Closes the boundary of a surface cut at the faces of box [lo, hi] with patches of those faces.
class Closure
{
  public:
    Closure(Mesh& mesh, const Vector3d& lo, const Vector3d& hi) : m_mesh(mesh), m_lo(lo), m_hi(hi)
    {
        for (int axis = 0; axis < 3; ++axis) {
            for (int sign : {-1, 1}) {
                Side s;
                s.axis = axis;
                s.sign = sign;
                s.uAxis = sign > 0 ? (axis + 1) % 3 : (axis + 2) % 3;
                s.vAxis = sign > 0 ? (axis + 2) % 3 : (axis + 1) % 3;
                s.plane = sign > 0 ? hi[axis] : lo[axis];
                s.u0 = lo[s.uAxis];
                s.u1 = hi[s.uAxis];
                s.v0 = lo[s.vAxis];
                s.v1 = hi[s.vAxis];
                m_sides[size_t(2 * axis + (sign > 0 ? 1 : 0))] = s;
            }
        }
        m_corners.fill(-1);
    }

    /// open: the cut surface's boundary edges, in their faces' direction. Adds the patches; where
    /// a patch makes two copies of one place a single vertex, the faces name the lower index,
    /// and joined lists those vertices.
    bool run(const std::vector<std::pair<int, int>>& open, std::vector<int>& joined)
    {
        // A surface vertex at a corner of the box is that corner for every side.
        for (const auto& edge : open)
            for (int v : {edge.first, edge.second}) {
                const Vector3d& p = m_mesh.vertices[size_t(v)];
                int key = 0;
                bool corner = true;
                for (int axis = 0; axis < 3 && corner; ++axis) {
                    if (p[axis] == m_hi[axis])
                        key |= 1 << axis;
                    else if (p[axis] != m_lo[axis])
                        corner = false;
                }
                if (corner)
                    m_corners[size_t(key)] = v;
            }
        if (!assignSegments(open))
            return false;
        for (int s = 0; s < 6; ++s)
            if (!walk(s))
                return false;
        if (!settleUniformSides())
            return false;
        std::vector<Vector3i> patches;
        for (int s = 0; s < 6; ++s)
            if (!triangulate(s, patches))
                return false;
        m_mesh.faces.insert(m_mesh.faces.end(), patches.begin(), patches.end());
        joined = m_union.joined();
        if (!joined.empty()) {
            for (Vector3i& f : m_mesh.faces)
                for (int k = 0; k < 3; ++k)
                    f[k] = m_union.find(f[k]);
            for (int& v : joined)
                v = m_union.find(v);
        }
        return true;
    }

  private:
    /// A pass of a loop through one place of a side.
    struct Node
    {
        Point p;
        int prev = -1, next = -1;
        bool alive = true;
    };

    /// A chain's end on the border: where it leaves the side's inside (exit) or comes in.
    struct Event
    {
        BorderKey key;
        Point at;
        Point other; // the chain's neighbouring place
        int vertex;
        bool exit;
    };

    /// A border stretch inside the patch, from an exit to the following entry.
    struct Stretch
    {
        BorderKey from, to;
        bool wraps; // passes the first corner
    };

    struct SideWork
    {
        std::map<int, int> next, prev; // patch segments, b -> a for a boundary edge a -> b
        std::vector<Stretch> inside;
        bool hasEvents = false;
        std::vector<std::vector<Point>> outers, holes;
        int uniform = -1; // a side without events: 1 wholly inside, 0 outside, -1 not known
    };

    Point point(const Side& s, int vertex) const
    {
        const Vector3d& p = m_mesh.vertices[size_t(vertex)];
        return {p[s.uAxis], p[s.vAxis], vertex};
    }

    /// Every boundary edge, reversed, becomes a segment of the one side it lies on whose inside
    /// is on its left.
    bool assignSegments(const std::vector<std::pair<int, int>>& open)
    {
        for (const auto& edge : open) {
            const int from = edge.second, to = edge.first;
            bool placed = false;
            for (int s = 0; s < 6 && !placed; ++s) {
                const Side& side = m_sides[size_t(s)];
                if (m_mesh.vertices[size_t(from)][side.axis] != side.plane ||
                    m_mesh.vertices[size_t(to)][side.axis] != side.plane)
                    continue;
                const Point a = point(side, from), b = point(side, to);
                const double du = b.x - a.x, dv = b.y - a.y;
                // Along the border, the left must be the side's inside.
                if (a.y == side.v0 && b.y == side.v0 && du < 0)
                    continue;
                if (a.x == side.u1 && b.x == side.u1 && dv < 0)
                    continue;
                if (a.y == side.v1 && b.y == side.v1 && du > 0)
                    continue;
                if (a.x == side.u0 && b.x == side.u0 && dv > 0)
                    continue;
                SideWork& work = m_work[size_t(s)];
                if (!work.next.emplace(from, to).second || !work.prev.emplace(to, from).second)
                    return false;
                placed = true;
            }
            if (!placed)
                return false;
        }
        return true;
    }

    int cornerVertex(const Side& s, int k)
    {
        const auto c = s.cornerUv(k);
        Vector3d p;
        p[s.axis] = s.plane;
        p[s.uAxis] = c.first;
        p[s.vAxis] = c.second;
        const int key =
            (p.x() == m_hi.x() ? 1 : 0) | (p.y() == m_hi.y() ? 2 : 0) | (p.z() == m_hi.z() ? 4 : 0);
        int& vertex = m_corners[size_t(key)];
        if (vertex < 0) {
            vertex = int(m_mesh.vertices.size());
            m_mesh.vertices.push_back(p);
        }
        return vertex;
    }

    /// Events at one place of the border in the order a border a hair inside meets them: the chain
    /// that turns back furthest first.
    static bool eventBefore(const Event& a, const Event& b)
    {
        if (!(a.key == b.key))
            return a.key < b.key;
        const int order = turn(a.at, b.other, a.other);
        if (order != 0)
            return order > 0; // a's chain lies counter-clockwise of b's
        // On one line: only a chain running back along the border comes first.
        const Point f = Side::forward(a.key.edge);
        const double da = (a.other.x - a.at.x) * f.x + (a.other.y - a.at.y) * f.y;
        const double db = (b.other.x - b.at.x) * f.x + (b.other.y - b.at.y) * f.y;
        return da < 0 && db > 0;
    }

    /// Chains the side's segments into loops: chains that run from border to border are closed
    /// along the border counter-clockwise (the inside on the left); closed chains are islands or
    /// holes. Where loops pass one place more than once, they are taken as the patch's outline
    /// turns there, sharpest to the left.
    bool walk(int index)
    {
        const Side& side = m_sides[size_t(index)];
        SideWork& work = m_work[size_t(index)];

        std::vector<int> vertices;
        for (const auto& segment : work.next) {
            vertices.push_back(segment.first);
            vertices.push_back(segment.second);
        }
        std::sort(vertices.begin(), vertices.end());
        vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());

        std::vector<Event> events;
        for (int v : vertices) {
            const Point p = point(side, v);
            const auto out = work.next.find(v), in = work.prev.find(v);
            BorderKey key{};
            if (!side.border(p.x, p.y, key)) {
                if (out == work.next.end() || in == work.prev.end())
                    return false;
                continue;
            }
            if (in != work.prev.end())
                events.push_back({key, p, point(side, in->second), v, true});
            if (out != work.next.end())
                events.push_back({key, p, point(side, out->second), v, false});
        }
        std::sort(events.begin(), events.end(), eventBefore);
        const size_t n = events.size();
        work.hasEvents = n > 0;
        for (size_t i = 0; i + 1 < n; ++i)
            if (!eventBefore(events[i], events[i + 1]))
                return false;
        // After each exit the next event along the border is an entry.
        std::vector<size_t> entryAfter(n, n);
        std::map<int, size_t> exitOf, entryOf;
        for (size_t e = 0; e < n; ++e) {
            (events[e].exit ? exitOf : entryOf)[events[e].vertex] = e;
            if (!events[e].exit)
                continue;
            const size_t following = (e + 1) % n;
            if (events[following].exit)
                return false;
            entryAfter[e] = following;
            work.inside.push_back({events[e].key, events[following].key, following == 0});
        }

        std::vector<Node> nodes;
        auto add = [&](const Point& p) {
            nodes.push_back({p});
            return int(nodes.size()) - 1;
        };
        auto link = [&](int a, int b) {
            nodes[size_t(a)].next = b;
            nodes[size_t(b)].prev = a;
        };
        // A vertex whose exit is followed at once by its own entry is passed once; else each pass
        // has a node of its own.
        std::map<int, int> source, target; // the nodes a vertex's chain segment leaves and reaches
        for (int v : vertices) {
            const auto exit = exitOf.find(v), entry = entryOf.find(v);
            const Point p = point(side, v);
            if (exit != exitOf.end() && entry != entryOf.end() && entryAfter[exit->second] != entry->second) {
                target[v] = add(p);
                source[v] = add(p);
            } else {
                source[v] = target[v] = add(p);
            }
        }
        for (const auto& segment : work.next)
            link(source[segment.first], target[segment.second]);
        std::array<BorderKey, 4> cornerKeys;
        for (int k = 0; k < 4; ++k)
            cornerKeys[size_t(k)] = side.cornerKey(k);
        for (size_t e = 0; e < n; ++e) {
            if (!events[e].exit)
                continue;
            const Event& entry = events[entryAfter[e]];
            const int from = target[events[e].vertex], to = source[entry.vertex];
            if (from == to)
                continue;
            // Along the border to the following entry, through the corners between.
            const BorderKey a = events[e].key, b = entry.key;
            const bool wraps = entryAfter[e] == 0;
            int last = from;
            for (int round = 0; round < 2; ++round)
                for (int k = 0; k < 4; ++k) {
                    const BorderKey& c = cornerKeys[size_t(k)];
                    const bool between = !wraps ? (a < c && c < b) : (round == 0 ? a < c : c < b);
                    if (!between || (!wraps && round == 1))
                        continue;
                    const int corner = add(point(side, cornerVertex(side, k)));
                    link(last, corner);
                    last = corner;
                }
            link(last, to);
        }
        for (const Node& node : nodes)
            if (node.next < 0 || node.prev < 0)
                return false;

        // Two passes of one place joined by the border are one pass.
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (!nodes[i].alive)
                continue;
            for (int j = nodes[i].next; sameSpot(nodes[i].p, nodes[size_t(j)].p); j = nodes[i].next) {
                if (j == int(i))
                    return false;
                m_union.join(nodes[i].p.id, nodes[size_t(j)].p.id);
                nodes[size_t(j)].alive = false;
                link(int(i), nodes[size_t(j)].next);
            }
        }
        if (!repairPlaces(nodes))
            return false;

        std::vector<bool> seen(nodes.size(), false);
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (!nodes[i].alive || seen[i])
                continue;
            std::vector<Point> ring;
            int v = int(i);
            do {
                seen[size_t(v)] = true;
                ring.push_back(nodes[size_t(v)].p);
                v = nodes[size_t(v)].next;
            } while (v != int(i));
            if (!settleRing(std::move(ring), work))
                return false;
        }
        return true;
    }

    /// Where loops pass one place more than once, each loop coming in goes on along the first loop
    /// going out to its right (the sharpest turn to the left): the patch then lies in wedges of
    /// its own there. Copies of the place that a wedge joins become one vertex.
    bool repairPlaces(std::vector<Node>& nodes)
    {
        std::map<std::pair<double, double>, std::vector<int>> places;
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].alive)
                places[{nodes[i].p.x, nodes[i].p.y}].push_back(int(i));
        for (const auto& place : places) {
            const std::vector<int>& passes = place.second;
            if (passes.size() < 2)
                continue;
            const Point& at = nodes[size_t(passes[0])].p;
            struct Ray
            {
                Point to;
                int node;
                bool in;
            };
            std::vector<Ray> rays;
            for (int i : passes) {
                rays.push_back({nodes[size_t(nodes[size_t(i)].prev)].p, i, true});
                rays.push_back({nodes[size_t(nodes[size_t(i)].next)].p, i, false});
            }
            auto half = [&](const Point& q) { return q.y > at.y || (q.y == at.y && q.x > at.x) ? 0 : 1; };
            std::sort(rays.begin(), rays.end(), [&](const Ray& a, const Ray& b) {
                const int ha = half(a.to), hb = half(b.to);
                return ha != hb ? ha < hb : turn(at, a.to, b.to) > 0;
            });
            const size_t m = rays.size();
            for (size_t j = 0; j < m; ++j) {
                const Ray &a = rays[j], &b = rays[(j + 1) % m];
                if (half(a.to) == half(b.to) && turn(at, a.to, b.to) == 0)
                    return false;
            }
            std::vector<std::pair<int, int>> relinks; // node, the node its new successor was after
            for (size_t j = 0; j < m; ++j) {
                if (!rays[j].in)
                    continue;
                const Ray& out = rays[(j + m - 1) % m];
                if (out.in)
                    return false;
                relinks.emplace_back(rays[j].node, out.node);
            }
            std::vector<int> successor;
            for (const auto& r : relinks)
                successor.push_back(nodes[size_t(r.second)].next);
            for (size_t r = 0; r < relinks.size(); ++r) {
                const int node = relinks[r].first, owner = relinks[r].second;
                if (node != owner)
                    m_union.join(nodes[size_t(node)].p.id, nodes[size_t(owner)].p.id);
                nodes[size_t(node)].next = successor[r];
                nodes[size_t(successor[r])].prev = node;
            }
        }
        return true;
    }

    /// Splits a loop where it meets itself into two loops that both enclose patch, then files each
    /// as an outline (counter-clockwise) or a hole.
    bool settleRing(std::vector<Point> first, SideWork& work)
    {
        std::vector<std::vector<Point>> pending{std::move(first)};
        while (!pending.empty()) {
            std::vector<Point> ring = std::move(pending.back());
            pending.pop_back();
            if (ring.size() < 3)
                return false;
            std::map<std::pair<double, double>, size_t> lastPass;
            bool split = false;
            for (size_t i = 0; i < ring.size() && !split; ++i) {
                auto found = lastPass.emplace(std::make_pair(ring[i].x, ring[i].y), i);
                if (found.second)
                    continue;
                const size_t a = found.first->second;
                found.first->second = i;
                std::vector<Point> inner(ring.begin() + std::ptrdiff_t(a), ring.begin() + std::ptrdiff_t(i));
                std::vector<Point> rest(ring.begin() + std::ptrdiff_t(i), ring.end());
                rest.insert(rest.end(), ring.begin(), ring.begin() + std::ptrdiff_t(a));
                if (inner.size() >= 3 && rest.size() >= 3 && signedArea(inner) > 0 && signedArea(rest) > 0) {
                    pending.push_back(std::move(inner));
                    pending.push_back(std::move(rest));
                    split = true;
                }
            }
            if (split)
                continue;
            const double area = signedArea(ring);
            if (area == 0)
                return false;
            (area > 0 ? work.outers : work.holes).push_back(std::move(ring));
        }
        return true;
    }

    /// Whether the middle of border edge k of a side with events lies on a stretch inside.
    bool borderEdgeInside(const Side& side, const SideWork& work, int k) const
    {
        const double middle = k % 2 == 0 ? (side.u0 + side.u1) / 2 : (side.v0 + side.v1) / 2;
        const BorderKey m{k, k < 2 ? middle : -middle};
        for (const Stretch& s : work.inside)
            if (s.wraps ? (s.from < m || m < s.to) : (s.from < m && m < s.to))
                return true;
        return false;
    }

    /// Sides that no chain enters are wholly inside or outside: their outermost closed chains
    /// tell (a clockwise one is a hole in an inside side), else the sides around them.
    bool settleUniformSides()
    {
        for (SideWork& work : m_work) {
            if (work.hasEvents || (work.outers.empty() && work.holes.empty()))
                continue;
            // The ring with the largest extent is outermost.
            const std::vector<Point>* outermost = nullptr;
            double largest = -1;
            for (const auto* group : {&work.outers, &work.holes})
                for (const auto& ring : *group)
                    if (std::abs(signedArea(ring)) > largest) {
                        largest = std::abs(signedArea(ring));
                        outermost = &ring;
                    }
            work.uniform = signedArea(*outermost) > 0 ? 0 : 1;
        }
        for (bool changed = true; changed;) {
            changed = false;
            for (int s = 0; s < 6; ++s) {
                SideWork& work = m_work[size_t(s)];
                if (work.hasEvents)
                    continue;
                const Side& side = m_sides[size_t(s)];
                for (int k = 0; k < 4; ++k) {
                    const int other = side.neighbour(k);
                    const SideWork& near = m_work[size_t(other)];
                    int status = near.uniform;
                    if (near.hasEvents) {
                        // The shared edge seen from the neighbour.
                        const Side& o = m_sides[size_t(other)];
                        for (int j = 0; j < 4; ++j)
                            if (o.neighbour(j) == s)
                                status = borderEdgeInside(o, near, j) ? 1 : 0;
                    }
                    if (status < 0)
                        continue;
                    if (work.uniform >= 0 && work.uniform != status)
                        return false;
                    if (work.uniform < 0) {
                        work.uniform = status;
                        changed = true;
                    }
                }
            }
        }
        // No side says: the cut took every part of the surface that ran out of the box. What is
        // left is closed; turned inside out, it holds cavities in a box that is solid.
        double volume = 0;
        for (const Vector3i& f : m_mesh.faces)
            volume += m_mesh.vertices[size_t(f[0])].dot(
                m_mesh.vertices[size_t(f[1])].cross(m_mesh.vertices[size_t(f[2])]));
        for (SideWork& work : m_work)
            if (work.uniform < 0)
                work.uniform = volume < 0 ? 1 : 0;
        return true;
    }

    bool triangulate(int index, std::vector<Vector3i>& patches)
    {
        const Side& side = m_sides[size_t(index)];
        SideWork& work = m_work[size_t(index)];
        if (!work.hasEvents && work.uniform == 1) {
            std::vector<Point> whole;
            for (int k = 0; k < 4; ++k)
                whole.push_back(point(side, cornerVertex(side, k)));
            work.outers.push_back(std::move(whole));
        }
        // Each hole belongs to the smallest outline around it.
        std::vector<std::vector<std::vector<Point>>> holesOf(work.outers.size());
        for (auto& hole : work.holes) {
            int best = -1;
            double bestArea = std::numeric_limits<double>::infinity();
            for (size_t o = 0; o < work.outers.size(); ++o) {
                const double a = signedArea(work.outers[o]);
                if (a >= bestArea)
                    continue;
                int inside = -1;
                for (size_t i = 0; i < hole.size() && inside < 0; ++i)
                    inside = containment(work.outers[o], hole[i].x, hole[i].y);
                if (inside == 1) {
                    best = int(o);
                    bestArea = a;
                }
            }
            if (best < 0)
                return false;
            holesOf[size_t(best)].push_back(std::move(hole));
        }
        for (size_t o = 0; o < work.outers.size(); ++o) {
            EarClipper clipper;
            if (!clipper.run(work.outers[o], holesOf[o], patches))
                return false;
        }
        return true;
    }

    Mesh& m_mesh;
    Vector3d m_lo, m_hi;
    std::array<Side, 6> m_sides;
    std::array<SideWork, 6> m_work;
    std::array<int, 8> m_corners;
    VertexUnion m_union;
};

/// Whether the faces around each vertex form one fan.
bool singleFans(const std::vector<Vector3i>& faces, const std::vector<int>& vertices)
{
    if (vertices.empty())
        return true;
    std::unordered_map<int, std::vector<std::pair<int, int>>> around; // vertex: (next, previous)
    for (int v : vertices)
        around[v];
    for (const Vector3i& f : faces)
        for (int k = 0; k < 3; ++k) {
            const auto found = around.find(f[k]);
            if (found != around.end())
                found->second.emplace_back(f[(k + 1) % 3], f[(k + 2) % 3]);
        }
    for (const auto& entry : around) {
        std::unordered_map<int, int> step;
        for (const auto& corner : entry.second)
            if (!step.emplace(corner.first, corner.second).second)
                return false;
        if (step.empty())
            continue;
        size_t length = 0;
        int v = step.begin()->first;
        do {
            const auto found = step.find(v);
            if (found == step.end())
                return false;
            v = found->second;
            ++length;
        } while (v != step.begin()->first && length <= step.size());
        if (length != step.size())
            return false;
    }
    return true;
}

double faceArea(const Mesh& mesh, const Vector3i& f)
{
    const Vector3d& a = mesh.vertices[size_t(f[0])];
    return (mesh.vertices[size_t(f[1])] - a).cross(mesh.vertices[size_t(f[2])] - a).norm() / 2;
}

} // namespace

bool closeAtBoundingBox(Mesh& mesh, double clearance, const Vector3d& limitLo, const Vector3d& limitHi)
{
    const EdgeTally input = tallyEdges(mesh.faces);
    const std::vector<std::pair<int, int>>& boundary = input.open;
    if (boundary.empty())
        return true;
    Vector3d lo = Vector3d::Constant(std::numeric_limits<double>::infinity());
    Vector3d hi = -lo;
    for (const Vector3i& f : mesh.faces)
        for (int k = 0; k < 3; ++k) {
            lo = lo.cwiseMin(mesh.vertices[size_t(f[k])]);
            hi = hi.cwiseMax(mesh.vertices[size_t(f[k])]);
        }
    const double extent = (hi - lo).maxCoeff();
    const double tolerance = 1e-6 * extent;
    // The box faces the boundary runs on, and the boundary's mean edge length. A face that the
    // surface only touches is not cut.
    bool reached[3][2] = {{false, false}, {false, false}, {false, false}};
    double length = 0;
    for (const auto& edge : boundary) {
        const Vector3d& a = mesh.vertices[size_t(edge.first)];
        const Vector3d& b = mesh.vertices[size_t(edge.second)];
        bool onFace = false;
        for (int axis = 0; axis < 3; ++axis) {
            if (std::max(a[axis], b[axis]) - lo[axis] <= tolerance)
                onFace = reached[axis][0] = true;
            if (hi[axis] - std::min(a[axis], b[axis]) <= tolerance)
                onFace = reached[axis][1] = true;
        }
        if (!onFace)
            return false;
        length += (a - b).norm();
    }
    length /= double(boundary.size());
    if (!(length > 0))
        return false;

    // The cut lies a fraction of an edge inside the faces reached (at most a tenth of the box),
    // the other faces as far outside the surface. Each face is cut at a depth of its own, so that a
    // surface edge running diagonally into a corner of the box (as the solver's grid makes them)
    // does not meet two cuts at one point. A cut that cannot be closed is tried again at other
    // depths and ratios. Faces of almost no area are taken only when every cut gives some.
    for (int axis = 0; axis < 3; ++axis)
        if ((reached[axis][0] || reached[axis][1]) && !(hi[axis] - lo[axis] > 1e-9 * extent))
            return false; // a flat surface in a face of its box encloses nothing
    // Deeper first; a surface that keeps close to its box's faces everywhere is cut shallower last.
    static const double scales[] = {0.0618, 0.2, 0.67, 2.2, 0.02, 0.005};
    static const double ratios[2][6] = {{1.0, 1.0905, 1.0459, 1.1373, 1.0211, 1.1137},
                                        {1.1219, 1.0317, 1.0783, 1.0043, 1.1531, 1.0629}};
    const double sliver = 1e-12 * extent * extent;
    Mesh fallback;
    for (int attempt = 0; attempt < 12; ++attempt) {
        Vector3d boxLo, boxHi;
        for (int axis = 0; axis < 3; ++axis) {
            const double* ratio = ratios[attempt % 2];
            const double cap = 0.1 * (hi[axis] - lo[axis]);
            const double low = length * scales[attempt / 2] * ratio[2 * axis];
            const double high = length * scales[attempt / 2] * ratio[2 * axis + 1];
            boxLo[axis] = reached[axis][0]
                              ? lo[axis] + std::min(low, cap)
                              : std::min(lo[axis] - low, std::max(lo[axis] - clearance, limitLo[axis]));
            boxHi[axis] = reached[axis][1]
                              ? hi[axis] - std::min(high, cap)
                              : std::max(hi[axis] + high, std::min(hi[axis] + clearance, limitHi[axis]));
        }
        Mesh closed;
        closed.vertices = mesh.vertices;
        closed.faces = mesh.faces;
        std::vector<bool> created(closed.faces.size(), false);
        const double snap = 1e-10 * extent;
        for (int axis = 0; axis < 3; ++axis) {
            if (reached[axis][0])
                clipByPlane(closed, created, axis, boxLo[axis], -1, snap);
            if (reached[axis][1])
                clipByPlane(closed, created, axis, boxHi[axis], 1, snap);
        }
        const size_t surfaceFaces = closed.faces.size();
        if (surfaceFaces == 0)
            continue; // the cut took everything
        // Whatever the surface has irregular elsewhere stays; the patches add nothing irregular.
        const EdgeTally cut = tallyEdges(closed.faces);
        std::vector<int> joined;
        if (!Closure(closed, boxLo, boxHi).run(cut.open, joined))
            continue;
        const EdgeTally after = tallyEdges(closed.faces);
        if (!after.open.empty() || after.irregular > cut.irregular || !singleFans(closed.faces, joined))
            continue;
        double smallest = std::numeric_limits<double>::infinity();
        for (size_t f = 0; f < closed.faces.size(); ++f)
            if (f >= surfaceFaces || created[f])
                smallest = std::min(smallest, faceArea(closed, closed.faces[f]));
        if (!(smallest > 0))
            continue;
        if (smallest < sliver) {
            if (fallback.faces.empty()) {
                dropUnusedVertices(closed);
                fallback = std::move(closed);
            }
            continue;
        }
        dropUnusedVertices(closed);
        mesh.vertices.swap(closed.vertices);
        mesh.faces.swap(closed.faces);
        return true;
    }
    if (fallback.faces.empty())
        return false;
    mesh.vertices.swap(fallback.vertices);
    mesh.faces.swap(fallback.faces);
    return true;
}

} // namespace Quendrix
