#include "mesh/boxclosure.h"

#include "core/mesh.h"
#include "mesh/surfacetopology.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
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

/// Keeps the part of the surface where keep * (x[axis] - value) <= 0; the cut points lie exactly
/// on the plane, one per cut edge.
void clipByPlane(Mesh& mesh, int axis, double value, int keep)
{
    std::vector<Vector3d>& vertices = mesh.vertices;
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
    kept.reserve(mesh.faces.size());
    for (const Vector3i& f : mesh.faces) {
        const double d[3] = {distance(f[0]), distance(f[1]), distance(f[2])};
        if (d[0] >= 0 && d[1] >= 0 && d[2] >= 0) {
            kept.push_back(f);
            continue;
        }
        int polygon[4];
        int n = 0;
        for (int k = 0; k < 3; ++k) {
            const int j = (k + 1) % 3;
            if (d[k] >= 0)
                polygon[n++] = f[k];
            if ((d[k] > 0 && d[j] < 0) || (d[k] < 0 && d[j] > 0))
                polygon[n++] = cut(f[k], f[j]);
        }
        for (int k = 1; k + 1 < n; ++k)
            kept.emplace_back(polygon[0], polygon[k], polygon[k + 1]);
    }
    mesh.faces.swap(kept);
}

// --- Ear clipping of a polygon with holes: outer ring counter-clockwise, holes clockwise. Every
// vertex is kept (the rings' vertices are shared with the surface), duplicates only where a hole
// is bridged to its ring.

struct Node
{
    double x, y;
    int id;
    int prev = -1, next = -1;
};

class EarClipper
{
  public:
    struct Point
    {
        double x, y;
        int id;
    };

    bool run(const std::vector<Point>& outer, const std::vector<std::vector<Point>>& holes,
             std::vector<Vector3i>& triangles)
    {
        int start = ring(outer);
        std::vector<int> leftmost;
        for (const std::vector<Point>& hole : holes) {
            const int first = ring(hole);
            int best = first, p = first;
            do {
                if (m_nodes[size_t(p)].x < m_nodes[size_t(best)].x ||
                    (m_nodes[size_t(p)].x == m_nodes[size_t(best)].x &&
                     m_nodes[size_t(p)].y < m_nodes[size_t(best)].y))
                    best = p;
                p = m_nodes[size_t(p)].next;
            } while (p != first);
            leftmost.push_back(best);
        }
        std::sort(leftmost.begin(), leftmost.end(),
                  [&](int a, int b) { return m_nodes[size_t(a)].x < m_nodes[size_t(b)].x; });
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
    int ring(const std::vector<Point>& points)
    {
        const int first = int(m_nodes.size());
        for (size_t i = 0; i < points.size(); ++i) {
            Node n{points[i].x, points[i].y, points[i].id};
            n.prev = first + int((i + points.size() - 1) % points.size());
            n.next = first + int((i + 1) % points.size());
            m_nodes.push_back(n);
        }
        return first;
    }
    const Node& at(int i) const { return m_nodes[size_t(i)]; }
    /// Twice the signed area of p, q, r: negative for a left turn.
    static double area(const Node& p, const Node& q, const Node& r)
    {
        return (q.y - p.y) * (r.x - q.x) - (q.x - p.x) * (r.y - q.y);
    }
    static bool inTriangle(double ax, double ay, double bx, double by, double cx, double cy, double px,
                           double py)
    {
        return (cx - px) * (ay - py) >= (ax - px) * (cy - py) &&
               (ax - px) * (by - py) >= (bx - px) * (ay - py) &&
               (bx - px) * (cy - py) >= (cx - px) * (by - py);
    }
    static bool same(const Node& a, const Node& b) { return a.x == b.x && a.y == b.y; }
    bool locallyInside(int a, int b) const
    {
        const Node &na = at(a), &nb = at(b), &prev = at(na.prev), &next = at(na.next);
        return area(prev, na, next) < 0 ? area(na, nb, next) >= 0 && area(na, prev, nb) >= 0
                                        : area(na, nb, prev) < 0 || area(na, next, nb) < 0;
    }

    /// The ring vertex the hole's leftmost vertex is joined to: the one a ray to the left reaches,
    /// or a vertex inside the triangle it spans that makes the smallest angle with the ray.
    int holeBridge(int hole, int start) const
    {
        const double hx = at(hole).x, hy = at(hole).y;
        double qx = -std::numeric_limits<double>::infinity();
        int m = -1, p = start;
        do {
            const Node &a = at(p), &b = at(a.next);
            if (hy <= a.y && hy >= b.y && b.y != a.y) {
                const double x = a.x + (hy - a.y) * (b.x - a.x) / (b.y - a.y);
                if (x <= hx && x > qx) {
                    qx = x;
                    m = a.x < b.x ? p : a.next;
                    if (x == hx)
                        return m;
                }
            }
            p = a.next;
        } while (p != start);
        if (m < 0)
            return -1;
        const int stop = m;
        const double mx = at(m).x, my = at(m).y;
        double tanMin = std::numeric_limits<double>::infinity();
        p = m;
        do {
            const Node& n = at(p);
            if (hx >= n.x && n.x >= mx && hx != n.x &&
                inTriangle(hy < my ? hx : qx, hy, mx, my, hy < my ? qx : hx, hy, n.x, n.y)) {
                const double tan = std::abs(hy - n.y) / (hx - n.x);
                if (locallyInside(p, hole) && (tan < tanMin || (tan == tanMin && n.x > at(m).x))) {
                    m = p;
                    tanMin = tan;
                }
            }
            p = n.next;
        } while (p != stop);
        return m;
    }

    /// Joins a and b by two opposite edges, with a copy of each.
    void split(int a, int b)
    {
        Node a2 = at(a), b2 = at(b);
        const int ia2 = int(m_nodes.size()), ib2 = ia2 + 1;
        const int an = at(a).next, bp = at(b).prev;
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

    bool isEar(int ear) const
    {
        const Node &a = at(at(ear).prev), &b = at(ear), &c = at(at(ear).next);
        if (area(a, b, c) >= 0)
            return false;
        const double x0 = std::min({a.x, b.x, c.x}), x1 = std::max({a.x, b.x, c.x});
        const double y0 = std::min({a.y, b.y, c.y}), y1 = std::max({a.y, b.y, c.y});
        for (int p = c.next; p != b.prev; p = at(p).next) {
            const Node& n = at(p);
            if (n.x < x0 || n.x > x1 || n.y < y0 || n.y > y1 || same(n, a) || same(n, b) || same(n, c))
                continue;
            if (inTriangle(a.x, a.y, b.x, b.y, c.x, c.y, n.x, n.y) && area(at(n.prev), n, at(n.next)) >= 0)
                return false;
        }
        return true;
    }

    bool clip(int ear, std::vector<Vector3i>& triangles)
    {
        int stop = ear;
        while (at(ear).prev != at(ear).next) {
            const int prev = at(ear).prev, next = at(ear).next;
            if (isEar(ear)) {
                triangles.emplace_back(at(prev).id, at(ear).id, at(next).id);
                m_nodes[size_t(next)].prev = prev;
                m_nodes[size_t(prev)].next = next;
                ear = at(next).next;
                stop = at(next).next;
                continue;
            }
            ear = next;
            if (ear == stop)
                return false; // a full turn without an ear
        }
        return true;
    }

    std::vector<Node> m_nodes;
};

// --- The box's faces --------------------------------------------------------------------------

/// One face of the box seen from outside: u and v span it, u x v points out of the box.
struct Side
{
    int axis, sign, uAxis, vAxis;
    double plane, u0, u1, v0, v1;

    /// Position along the border, counter-clockwise from (u0, v0), in [0, 4); -1 inside.
    double border(double u, double v) const
    {
        if (v == v0)
            return (u - u0) / (u1 - u0);
        if (u == u1)
            return 1 + (v - v0) / (v1 - v0);
        if (v == v1)
            return 2 + (u1 - u) / (u1 - u0);
        if (u == u0)
            return 3 + (v1 - v) / (v1 - v0);
        return -1;
    }
    std::pair<double, double> cornerUv(int k) const { return {k == 1 || k == 2 ? u1 : u0, k >= 2 ? v1 : v0}; }
    /// The side that shares border edge k (0: v = v0, 1: u = u1, 2: v = v1, 3: u = u0).
    int neighbour(int k) const
    {
        const int axisOf = k % 2 == 0 ? vAxis : uAxis;
        const int signOf = k == 1 || k == 2 ? 1 : -1;
        return 2 * axisOf + (signOf > 0 ? 1 : 0);
    }
};

double signedArea(const std::vector<EarClipper::Point>& ring)
{
    double sum = 0;
    for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++)
        sum += (ring[j].x - ring[i].x) * (ring[i].y + ring[j].y);
    return sum / 2;
}

bool insideRing(const std::vector<EarClipper::Point>& ring, double x, double y)
{
    bool inside = false;
    for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
        const EarClipper::Point &a = ring[i], &b = ring[j];
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x)
            inside = !inside;
    }
    return inside;
}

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

    /// open: the cut surface's boundary edges, in their faces' direction.
    bool run(const std::vector<std::pair<int, int>>& open)
    {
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
        return true;
    }

  private:
    struct SideWork
    {
        std::map<int, int> next, prev;                 // patch segments, b -> a for a boundary edge a -> b
        std::vector<std::pair<double, int>> events;    // border position, vertex (entry or exit)
        std::vector<std::pair<double, double>> inside; // border stretches inside, exit to entry
        std::vector<std::vector<EarClipper::Point>> outers, holes;
        int uniform = -1; // a side without events: 1 wholly inside, 0 outside, -1 not known
    };

    std::pair<double, double> uv(const Side& s, int vertex) const
    {
        const Vector3d& p = m_mesh.vertices[size_t(vertex)];
        return {p[s.uAxis], p[s.vAxis]};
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
                const auto a = uv(side, from), b = uv(side, to);
                const double du = b.first - a.first, dv = b.second - a.second;
                // Along the border, the left must be the side's inside.
                if (a.second == side.v0 && b.second == side.v0 && du < 0)
                    continue;
                if (a.first == side.u1 && b.first == side.u1 && dv < 0)
                    continue;
                if (a.second == side.v1 && b.second == side.v1 && du > 0)
                    continue;
                if (a.first == side.u0 && b.first == side.u0 && dv > 0)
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

    EarClipper::Point point(const Side& s, int vertex) const
    {
        const auto p = uv(s, vertex);
        return {p.first, p.second, vertex};
    }

    /// Chains the side's segments: open chains run from border to border and are closed along the
    /// border counter-clockwise (the inside on the left); closed chains are islands or holes.
    bool walk(int index)
    {
        const Side& side = m_sides[size_t(index)];
        SideWork& work = m_work[size_t(index)];
        for (const auto& segment : work.next) {
            const int v = segment.first;
            if (!work.prev.count(v)) {
                const auto p = uv(side, v);
                const double t = side.border(p.first, p.second);
                if (t < 0)
                    return false;
                work.events.emplace_back(t, v);
            }
        }
        for (const auto& segment : work.prev) {
            const int v = segment.first;
            const auto p = uv(side, v);
            const double t = side.border(p.first, p.second);
            if (!work.next.count(v)) {
                if (t < 0)
                    return false;
                work.events.emplace_back(t, v);
            } else if (t >= 0) {
                return false; // a chain that only touches the border: cut elsewhere
            }
        }
        std::sort(work.events.begin(), work.events.end());
        const size_t n = work.events.size();
        for (size_t i = 0; i + 1 < n; ++i)
            if (work.events[i].first == work.events[i + 1].first)
                return false;
        auto isEntry = [&](size_t e) { return work.next.count(work.events[e].second) > 0; };
        // After each exit the next event along the border is an entry.
        std::map<int, size_t> entryAfterExit;
        for (size_t e = 0; e < n; ++e) {
            if (isEntry(e))
                continue;
            const size_t following = (e + 1) % n;
            if (!isEntry(following))
                return false;
            entryAfterExit[work.events[e].second] = following;
            work.inside.emplace_back(work.events[e].first, work.events[following].first);
        }

        std::map<int, bool> visited;
        for (size_t e = 0; e < n; ++e) {
            if (!isEntry(e) || visited[work.events[e].second])
                continue;
            std::vector<EarClipper::Point> ring;
            int v = work.events[e].second;
            while (!visited[v]) {
                visited[v] = true;
                ring.push_back(point(side, v));
                const auto forward = work.next.find(v);
                if (forward != work.next.end()) {
                    v = forward->second;
                    continue;
                }
                // An exit: along the border to the following entry, through the corners between.
                const size_t entry = entryAfterExit.at(v);
                double t = side.border(uv(side, v).first, uv(side, v).second);
                const double tEntry = work.events[entry].first;
                const double span = tEntry > t ? tEntry - t : tEntry + 4 - t;
                for (int c = 1; c <= 4; ++c) {
                    const double corner = std::floor(t) + c;
                    if (corner - t > 0 && corner - t < span)
                        ring.push_back(point(side, cornerVertex(side, int(corner) % 4)));
                }
                v = work.events[entry].second;
            }
            if (v != work.events[e].second)
                return false;
            work.outers.push_back(std::move(ring));
        }
        for (const auto& segment : work.next) {
            if (visited[segment.first])
                continue;
            std::vector<EarClipper::Point> ring;
            int v = segment.first;
            while (!visited[v]) {
                visited[v] = true;
                ring.push_back(point(side, v));
                const auto forward = work.next.find(v);
                if (forward == work.next.end())
                    return false;
                v = forward->second;
            }
            if (v != segment.first || ring.size() < 3)
                return false;
            (signedArea(ring) > 0 ? work.outers : work.holes).push_back(std::move(ring));
        }
        return true;
    }

    /// Whether the middle of border edge k of a side with events lies on a stretch inside.
    bool borderEdgeInside(const SideWork& work, int k) const
    {
        const double t = k + 0.5;
        for (const auto& stretch : work.inside) {
            const double a = stretch.first, b = stretch.second;
            if (a < b ? (t > a && t < b) : (t > a || t < b))
                return true;
        }
        return false;
    }

    /// Sides that no chain enters are wholly inside or outside: their outermost closed chains
    /// tell (a clockwise one is a hole in an inside side), else the sides around them.
    bool settleUniformSides()
    {
        for (SideWork& work : m_work) {
            if (!work.events.empty() || (work.outers.empty() && work.holes.empty()))
                continue;
            // The ring with the largest extent is outermost.
            const std::vector<EarClipper::Point>* outermost = nullptr;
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
                if (!work.events.empty())
                    continue;
                const Side& side = m_sides[size_t(s)];
                for (int k = 0; k < 4; ++k) {
                    const int other = side.neighbour(k);
                    const SideWork& near = m_work[size_t(other)];
                    int status = near.uniform;
                    if (!near.events.empty()) {
                        // The shared edge seen from the neighbour.
                        const Side& o = m_sides[size_t(other)];
                        for (int j = 0; j < 4; ++j)
                            if (o.neighbour(j) == s)
                                status = borderEdgeInside(near, j) ? 1 : 0;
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
        return true;
    }

    bool triangulate(int index, std::vector<Vector3i>& patches)
    {
        const Side& side = m_sides[size_t(index)];
        SideWork& work = m_work[size_t(index)];
        if (work.events.empty() && work.uniform == 1) {
            std::vector<EarClipper::Point> whole;
            for (int k = 0; k < 4; ++k)
                whole.push_back(point(side, cornerVertex(side, k)));
            work.outers.push_back(std::move(whole));
        }
        // Each hole belongs to the smallest outer ring around it.
        std::vector<std::vector<std::vector<EarClipper::Point>>> holesOf(work.outers.size());
        for (auto& hole : work.holes) {
            int best = -1;
            double bestArea = std::numeric_limits<double>::infinity();
            for (size_t o = 0; o < work.outers.size(); ++o) {
                const double a = signedArea(work.outers[o]);
                if (a < bestArea && insideRing(work.outers[o], hole[0].x, hole[0].y)) {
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
};

} // namespace

bool closeAtBoundingBox(Mesh& mesh)
{
    const std::vector<std::pair<int, int>> boundary = tallyEdges(mesh.faces).open;
    if (boundary.empty())
        return true;
    Vector3d lo = Vector3d::Constant(std::numeric_limits<double>::infinity());
    Vector3d hi = -lo;
    for (const Vector3i& f : mesh.faces)
        for (int k = 0; k < 3; ++k) {
            lo = lo.cwiseMin(mesh.vertices[size_t(f[k])]);
            hi = hi.cwiseMax(mesh.vertices[size_t(f[k])]);
        }
    const double tolerance = 1e-6 * (hi - lo).maxCoeff();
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

    // The cut lies a fraction of an edge inside the faces reached, the other faces as far outside
    // the surface. A cut that meets a vertex or a corner badly, or the copies of a pinched vertex
    // (which lie at one place) on an edge of the box, is tried again deeper, up to two edges in.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const double depth = length * 0.0618 * std::pow(3.3, attempt);
        Vector3d boxLo, boxHi;
        for (int axis = 0; axis < 3; ++axis) {
            boxLo[axis] = lo[axis] + (reached[axis][0] ? depth : -depth);
            boxHi[axis] = hi[axis] + (reached[axis][1] ? -depth : depth);
        }
        Mesh closed;
        closed.vertices = mesh.vertices;
        closed.faces = mesh.faces;
        for (int axis = 0; axis < 3; ++axis) {
            if (reached[axis][0])
                clipByPlane(closed, axis, boxLo[axis], -1);
            if (reached[axis][1])
                clipByPlane(closed, axis, boxHi[axis], 1);
        }
        // Whatever the surface has irregular elsewhere stays; the patches add nothing irregular.
        const EdgeTally cut = tallyEdges(closed.faces);
        if (!Closure(closed, boxLo, boxHi).run(cut.open))
            continue;
        const EdgeTally after = tallyEdges(closed.faces);
        if (!after.open.empty() || after.irregular > cut.irregular)
            continue;
        dropUnusedVertices(closed);
        mesh.vertices.swap(closed.vertices);
        mesh.faces.swap(closed.faces);
        return true;
    }
    return false;
}

} // namespace Quendrix
