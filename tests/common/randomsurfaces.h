#pragma once
// Random surfaces cut by random boxes, as the hole filling's solver hands them to the box closure
// (closeAtBoundingBox), and the closure's invariants. Shared by the mesh suite and bench/boxclosure.
//
// The same family and seed give the same mesh on every machine: std::mt19937 is fully specified and
// its raw values are mapped here (the std distributions differ between libraries), the shapes use
// only + - * / and sqrt, which IEEE arithmetic rounds alike everywhere (sine and cosine are summed
// here), and no unordered container is walked. A build that fuses multiply-adds may still differ.

#include "core/mesh.h"
#include "mesh/manifoldrepair.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace QxTest {

/// Seeded numbers with a mapping of their own from the engine's raw values.
class SurfaceRandom
{
  public:
    explicit SurfaceRandom(uint32_t seed) : m_engine(seed) {}

    /// In [0, 1), 53 bits.
    double unit()
    {
        const uint64_t high = m_engine() >> 5;
        const uint64_t low = m_engine() >> 6;
        return double(high * 67108864u + low) / 9007199254740992.0;
    }
    double uniform(double a, double b) { return a + (b - a) * unit(); }
    /// Mostly near a, now and then up to b.
    double skewed(double a, double b)
    {
        const double u = unit();
        return a + (b - a) * u * u * u;
    }
    /// In [0, n) for n > 0.
    int below(int n) { return int((uint64_t(m_engine()) * uint64_t(n)) >> 32); }
    /// In [a, b].
    int between(int a, int b) { return a + below(b - a + 1); }
    bool chance(double p) { return unit() < p; }
    /// Each coordinate within spread of centre's (drawn x, y, z in turn: the order of a call's
    /// arguments is the compiler's choice).
    Eigen::Vector3d around(const Eigen::Vector3d& centre, double spread)
    {
        Eigen::Vector3d p;
        for (int k = 0; k < 3; ++k)
            p[k] = centre[k] + uniform(-spread, spread);
        return p;
    }

  private:
    std::mt19937 m_engine;
};

/// Sine by its series after reduction to [-pi, pi]: the same bits wherever IEEE arithmetic runs.
inline double seriesSin(double x)
{
    const double pi = 3.14159265358979323846, twoPi = 2 * pi;
    x -= twoPi * std::trunc(x / twoPi);
    if (x > pi)
        x -= twoPi;
    if (x < -pi)
        x += twoPi;
    const double x2 = x * x;
    double term = x, sum = x;
    for (int n = 1; n < 15; ++n) {
        term *= -x2 / double((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}

inline double seriesCos(double x)
{
    return seriesSin(x + 1.57079632679489661923);
}

enum class SurfaceFamily {
    Soup,        ///< random triangles, some sharing vertices or edges, some vertices twice at one place
    VoxelUnion,  ///< the boundary of random voxels, pinched places repaired as the solver's output is
    HeightField, ///< a grid of heights split along either diagonal, facing up or down
    Tube,        ///< an open cylinder along a random axis, facing out or in
    Duplicates ///< closed boxes, flat or puffed, each with vertices of its own, touching at edges and corners
};
constexpr int surfaceFamilyCount = 5;

inline const char* surfaceFamilyName(SurfaceFamily family)
{
    static const char* const names[surfaceFamilyCount] = {"soup", "voxels", "heightfield", "tube",
                                                          "duplicates"};
    return names[int(family)];
}

/// Every family but the soups has a solid behind its faces and closes whenever its boundary lies on
/// its box (unless every face lies in a face of the box, see ClosureCheck::surfaceOnBox).
inline bool familyShouldClose(SurfaceFamily family)
{
    return family != SurfaceFamily::Soup;
}

struct SurfaceCase
{
    SurfaceFamily family = SurfaceFamily::Soup;
    uint32_t seed = 0;
    Quendrix::Mesh mesh;           ///< vertices and faces only, as the closure takes them
    bool solidBehindFaces = false; ///< the faces turn away from a solid: a closed result has volume > 0
    bool shouldClose = false;      ///< closes whenever its boundary lies on its box
    bool valid = true;             ///< no edge of more than two faces (the closure's precondition)
    std::string description;       ///< what was built, for failure messages
};

namespace surfaces {

using Eigen::Vector3d;
using Eigen::Vector3i;

/// x² + y² + z² summed in that order (Eigen's reductions may sum in another order with other SIMD).
inline double squaredLength(const Vector3d& v)
{
    return v.x() * v.x() + v.y() * v.y() + v.z() * v.z();
}

/// Which sides of a box cut: cut[axis][0] the low plane, cut[axis][1] the high one.
using BoxSides = std::array<std::array<bool, 2>, 3>;

inline std::string sidesText(const BoxSides& cut)
{
    std::string text;
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side)
            if (cut[size_t(axis)][size_t(side)])
                text += std::string(text.empty() ? "" : ",") + char('x' + axis) + (side ? '+' : '-');
    return text.empty() ? "uncut" : "cut " + text;
}

/// Drops the vertices no face uses, keeping the others' order.
inline void compact(Quendrix::Mesh& mesh)
{
    std::vector<int> index(mesh.vertices.size(), -1);
    for (const Vector3i& f : mesh.faces)
        for (int k = 0; k < 3; ++k)
            index[size_t(f[k])] = 0;
    int next = 0;
    for (size_t i = 0; i < index.size(); ++i)
        if (index[i] >= 0) {
            index[i] = next;
            mesh.vertices[size_t(next++)] = mesh.vertices[i];
        }
    mesh.vertices.resize(size_t(next));
    for (Vector3i& f : mesh.faces)
        for (int k = 0; k < 3; ++k)
            f[k] = index[size_t(f[k])];
}

/// The faces' vertices' box; false without faces.
inline bool faceBox(const Quendrix::Mesh& mesh, Vector3d& lo, Vector3d& hi)
{
    lo = Vector3d::Constant(HUGE_VAL);
    hi = -lo;
    for (const Vector3i& f : mesh.faces)
        for (int k = 0; k < 3; ++k) {
            lo = lo.cwiseMin(mesh.vertices[size_t(f[k])]);
            hi = hi.cwiseMax(mesh.vertices[size_t(f[k])]);
        }
    return !mesh.faces.empty();
}

} // namespace surfaces

/// Keeps the part of the surface inside the box on the sides that cut: a vertex within a billionth
/// of the surface's size of a cutting plane moves onto it, cut points lie exactly on the plane (one
/// per cut edge, shared by its faces), the polygons left are fanned into triangles, and vertices no
/// face uses any more are dropped.
inline void clipToBox(Quendrix::Mesh& mesh, const Eigen::Vector3d& lo, const Eigen::Vector3d& hi,
                      const surfaces::BoxSides& cut)
{
    using Eigen::Vector3d;
    using Eigen::Vector3i;
    Vector3d meshLo, meshHi;
    if (!surfaces::faceBox(mesh, meshLo, meshHi))
        return;
    const double snap = 1e-9 * (meshHi - meshLo).maxCoeff();
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            if (!cut[size_t(axis)][size_t(side)])
                continue;
            const double value = side ? hi[axis] : lo[axis];
            const double keep = side ? 1 : -1; // kept where keep * (x - value) <= 0
            std::vector<Vector3d>& vertices = mesh.vertices;
            for (Vector3d& p : vertices)
                if (std::abs(p[axis] - value) <= snap)
                    p[axis] = value;
            auto distance = [&](int v) { return keep * (value - vertices[size_t(v)][axis]); };
            std::map<std::pair<int, int>, int> cuts;
            auto cutPoint = [&](int a, int b) {
                if (a > b)
                    std::swap(a, b);
                const auto found = cuts.find({a, b});
                if (found != cuts.end())
                    return found->second;
                const double da = distance(a), db = distance(b);
                Vector3d p =
                    vertices[size_t(a)] + da / (da - db) * (vertices[size_t(b)] - vertices[size_t(a)]);
                p[axis] = value;
                vertices.push_back(p);
                cuts.emplace(std::make_pair(a, b), int(vertices.size()) - 1);
                return int(vertices.size()) - 1;
            };
            std::vector<Vector3i> kept;
            for (const Vector3i& f : mesh.faces) {
                const double d[3] = {distance(f[0]), distance(f[1]), distance(f[2])};
                int polygon[4];
                int n = 0;
                for (int k = 0; k < 3; ++k) {
                    const int j = (k + 1) % 3;
                    if (d[k] >= 0)
                        polygon[n++] = f[k];
                    if ((d[k] > 0 && d[j] < 0) || (d[k] < 0 && d[j] > 0))
                        polygon[n++] = cutPoint(f[k], f[j]);
                }
                if (n == 3 && d[0] == 0 && d[1] == 0 && d[2] == 0)
                    continue; // lies in the plane: the box's face, not the surface
                for (int k = 1; k + 1 < n; ++k)
                    kept.emplace_back(polygon[0], polygon[k], polygon[k + 1]);
            }
            mesh.faces.swap(kept);
        }
    surfaces::compact(mesh);
}

namespace surfaces {

/// A position along one axis of a grid of cells: a cell's index plus a fraction, the fraction
/// drawn once per box (mode 0: each plane its own, 1: all planes one, 2: the cells' middles).
struct GridCut
{
    int mode;
    double shared;
    double fraction(SurfaceRandom& random) const
    {
        return mode == 0 ? random.uniform(0.05, 0.95) : mode == 1 ? shared : 0.5;
    }
};

/// A random box over a grid of n[axis] cells: each side cuts with probability p, inside the grid,
/// low below high; half the boxes wide (low planes in the lower half, high ones in the upper).
/// Positions in cells.
inline BoxSides gridBox(SurfaceRandom& random, const int n[3], double p, Vector3d& lo, Vector3d& hi)
{
    GridCut grid{random.below(3), random.uniform(0.05, 0.95)};
    const bool wide = random.chance(0.5);
    BoxSides cut;
    for (int axis = 0; axis < 3; ++axis) {
        const int cells = n[axis], half = (cells + 1) / 2;
        cut[size_t(axis)][0] = random.chance(p);
        cut[size_t(axis)][1] = random.chance(p);
        int a = cut[size_t(axis)][0] ? random.below(wide ? half : cells) : -1;
        int b =
            cut[size_t(axis)][1] ? (wide ? cells - 1 - random.below(half) : random.below(cells)) : cells + 1;
        if (cut[size_t(axis)][0] && cut[size_t(axis)][1] && b < a)
            std::swap(a, b);
        lo[axis] = a + grid.fraction(random);
        hi[axis] = b + grid.fraction(random);
        if (hi[axis] <= lo[axis])
            hi[axis] = lo[axis] + 0.5;
    }
    return cut;
}

/// The quad of a box face seen from outside: axis a, side s (+1 or -1), corners
/// base, base + e_u, base + e_u + e_v, base + e_v with u = a + 1, v = a + 2; split along corner
/// 0 to 2 (diagonal 0) or 1 to 3 (diagonal 1), both wound outward.
inline void addQuad(std::vector<Vector3i>& faces, const int corner[4], int side, int diagonal)
{
    const int q[4] = {corner[0], side > 0 ? corner[1] : corner[3], corner[2],
                      side > 0 ? corner[3] : corner[1]};
    if (diagonal == 0) {
        faces.emplace_back(q[0], q[1], q[2]);
        faces.emplace_back(q[0], q[2], q[3]);
    } else {
        faces.emplace_back(q[0], q[1], q[3]);
        faces.emplace_back(q[1], q[2], q[3]);
    }
}

/// Removes one face far from every face of the surface's box, when there is one: a hole the
/// closure must refuse.
inline bool punchHole(SurfaceRandom& random, Quendrix::Mesh& mesh)
{
    Vector3d lo, hi;
    if (!faceBox(mesh, lo, hi))
        return false;
    const double margin = 0.05 * (hi - lo).maxCoeff();
    for (int attempt = 0; attempt < 64; ++attempt) {
        const size_t f = size_t(random.below(int(mesh.faces.size())));
        bool far = true;
        for (int k = 0; k < 3 && far; ++k)
            for (int axis = 0; axis < 3; ++axis) {
                const double x = mesh.vertices[size_t(mesh.faces[f][k])][axis];
                far = far && x - lo[axis] > margin && hi[axis] - x > margin;
            }
        if (far) {
            mesh.faces.erase(mesh.faces.begin() + std::ptrdiff_t(f));
            compact(mesh);
            return true;
        }
    }
    return false;
}

/// Uses of each edge: for the pair a < b, how many faces run a -> b and b -> a.
struct EdgeUses
{
    int a, b, forward, backward;
};

inline std::vector<EdgeUses> edgeUses(const std::vector<Vector3i>& faces)
{
    std::vector<std::pair<uint64_t, int>> uses; // key, +1 for low -> high
    uses.reserve(3 * faces.size());
    for (const Vector3i& f : faces)
        for (int k = 0; k < 3; ++k) {
            const int a = f[k], b = f[(k + 1) % 3];
            const uint64_t low = uint32_t(std::min(a, b)), high = uint32_t(std::max(a, b));
            uses.emplace_back((low << 32) | high, a < b ? 1 : -1);
        }
    std::sort(uses.begin(), uses.end());
    std::vector<EdgeUses> edges;
    for (size_t i = 0; i < uses.size();) {
        EdgeUses e{int(uses[i].first >> 32), int(uses[i].first & 0xffffffffu), 0, 0};
        for (; i < uses.size() && int(uses[i].first >> 32) == e.a && int(uses[i].first & 0xffffffffu) == e.b;
             ++i)
            ++(uses[i].second > 0 ? e.forward : e.backward);
        edges.push_back(e);
    }
    return edges;
}

/// Whether every edge is used by at most two faces and every face has three distinct vertices.
inline bool meetsClosurePrecondition(const Quendrix::Mesh& mesh)
{
    for (const Vector3i& f : mesh.faces)
        if (f[0] == f[1] || f[1] == f[2] || f[2] == f[0])
            return false;
    for (const EdgeUses& e : edgeUses(mesh.faces))
        if (e.forward + e.backward > 2)
            return false;
    return true;
}

// --- The families ---------------------------------------------------------------------------------

inline SurfaceCase soup(uint32_t seed)
{
    SurfaceRandom random(seed);
    SurfaceCase c;
    const bool large = random.chance(0.35); // a few triangles far larger than the box
    int count = large ? random.between(1, 8) : random.between(1, 3);
    if (!large)
        count += int(random.skewed(0, 300));
    const double scale = random.uniform(0.1, 1000);
    const Vector3d origin = random.around(Vector3d::Zero(), 1000);
    auto point = [&](const Vector3d& centre, double spread) { return random.around(centre, spread); };
    std::vector<Vector3d>& vertices = c.mesh.vertices;
    std::map<std::pair<int, int>, int> directed; // uses of a -> b
    std::vector<std::pair<int, int>> open;       // edges used once, in their face's direction
    auto newVertex = [&](const Vector3d& p) {
        if (!vertices.empty() && random.chance(0.1)) // another index at an existing place
            vertices.push_back(vertices[size_t(random.below(int(vertices.size())))]);
        else
            vertices.push_back(p);
        return int(vertices.size()) - 1;
    };
    auto uses = [&](int a, int b) {
        const auto found = directed.find({a, b});
        return found == directed.end() ? 0 : found->second;
    };
    const double size = large ? 4 : random.uniform(0.05, 0.5);
    for (int t = 0, attempts = 0; t < count && attempts < 20 * count; ++attempts) {
        int v[3];
        const double pick = random.unit();
        if (pick < 0.35 && !open.empty()) { // across an open edge
            const std::pair<int, int> edge = open[size_t(random.below(int(open.size())))];
            v[0] = edge.second;
            v[1] = edge.first;
            const Vector3d middle = 0.5 * (vertices[size_t(v[0])] + vertices[size_t(v[1])]);
            v[2] = random.chance(0.3) ? random.below(int(vertices.size())) : newVertex(point(middle, size));
        } else if (pick < 0.5 && vertices.size() >= 2) { // two vertices there, one new
            v[0] = random.below(int(vertices.size()));
            v[1] = random.below(int(vertices.size()));
            v[2] = newVertex(point(vertices[size_t(v[0])], size));
        } else {
            const Vector3d centre =
                large ? point(Vector3d::Constant(0.5), 1.0) : point(Vector3d::Constant(0.5), 0.5);
            v[0] = newVertex(point(centre, size));
            v[1] = newVertex(point(centre, size));
            v[2] = newVertex(point(centre, size));
        }
        if (v[0] == v[1] || v[1] == v[2] || v[2] == v[0])
            continue;
        const Vector3d n = (vertices[size_t(v[1])] - vertices[size_t(v[0])])
                               .cross(vertices[size_t(v[2])] - vertices[size_t(v[0])]);
        if (squaredLength(n) < 1e-12 * size * size * size * size)
            continue;
        bool fits = true;
        for (int k = 0; k < 3; ++k) {
            const int a = v[k], b = v[(k + 1) % 3];
            fits = fits && uses(a, b) == 0 && uses(b, a) <= 1;
        }
        if (!fits)
            continue;
        for (int k = 0; k < 3; ++k) {
            const int a = v[k], b = v[(k + 1) % 3];
            ++directed[{a, b}];
            const auto back = std::find(open.begin(), open.end(), std::make_pair(b, a));
            if (back != open.end())
                open.erase(back);
            else
                open.emplace_back(a, b);
        }
        c.mesh.faces.emplace_back(v[0], v[1], v[2]);
        ++t;
    }
    for (Vector3d& p : vertices)
        p = origin + scale * p;
    compact(c.mesh);
    // The box: within the unit cube the small triangles fill, or around it for the large ones.
    Quendrix::Mesh whole = c.mesh;
    BoxSides cut{};
    for (int attempt = 0; attempt < 8; ++attempt) {
        c.mesh = whole;
        Vector3d lo, hi;
        for (int axis = 0; axis < 3; ++axis) {
            const double a = random.uniform(-0.2, 0.6), b = random.uniform(0.4, 1.2);
            lo[axis] = origin[axis] + scale * std::min(a, b);
            hi[axis] = origin[axis] + scale * std::max(a, b);
            cut[size_t(axis)] = {random.chance(0.8), random.chance(0.8)};
        }
        clipToBox(c.mesh, lo, hi, cut);
        // Cut two-sided triangles can be fanned into an edge of four faces: another box then.
        if (!c.mesh.faces.empty() && meetsClosurePrecondition(c.mesh))
            break;
        c.mesh.faces.clear();
    }
    if (c.mesh.faces.empty()) {
        c.mesh = whole;
        cut = BoxSides{};
    }
    std::ostringstream text;
    text << (large ? "large" : "small") << " soup of " << whole.faces.size() << " triangles, "
         << sidesText(cut) << ", " << c.mesh.faces.size() << " faces";
    c.description = text.str();
    return c;
}

inline SurfaceCase voxelUnion(uint32_t seed)
{
    SurfaceRandom random(seed);
    SurfaceCase c;
    const int mode = random.below(4); // 0 sparse voxels, 1 blobs, 2 blobs with cavities, 3 blobs and noise
    const double sizeClass = random.unit();
    const int most = mode == 0 ? (sizeClass < 0.5 ? 8 : 22) : sizeClass < 0.3 ? 8 : sizeClass < 0.7 ? 24 : 64;
    const bool large = most >= 22; // as the solver's output of 25k faces and more
    const int fewest = most == 64 ? 24 : most == 22 ? 14 : 1;
    int n[3] = {random.between(fewest, most), random.between(fewest, most), random.between(fewest, most)};
    // About 30,000 faces at most: a grid whose full box would have more is made smaller.
    while (4 * (n[0] * n[1] + n[1] * n[2] + n[2] * n[0]) > (mode == 0 ? 8000 : 30000))
        for (int& cells : n)
            cells = std::max(1, cells * 4 / 5);
    const int nx = n[0], ny = n[1], nz = n[2];
    std::vector<char> on(size_t(nx * ny * nz), 0);
    auto voxel = [&](int i, int j, int k) -> char& { return on[size_t((k * ny + j) * nx + i)]; };
    auto isOn = [&](int i, int j, int k) {
        return i >= 0 && j >= 0 && k >= 0 && i < nx && j < ny && k < nz && voxel(i, j, k);
    };
    struct Ball
    {
        Vector3d centre;
        double radius2;
    };
    auto balls = [&](int count) {
        std::vector<Ball> list;
        for (int b = 0; b < count; ++b) {
            const Vector3d half(0.5 * nx, 0.5 * ny, 0.5 * nz);
            const Vector3d centre = half + random.around(Vector3d::Zero(), 1).cwiseProduct(half);
            const double r = random.uniform(0.6, (large ? 0.6 : 0.5) * std::max({nx, ny, nz}) + 0.6);
            list.push_back({centre, r * r});
        }
        return list;
    };
    auto inside = [](const std::vector<Ball>& list, const Vector3d& p) {
        for (const Ball& b : list)
            if (squaredLength(p - b.centre) < b.radius2)
                return true;
        return false;
    };
    const double density = random.uniform(0.05, 0.6);
    const std::vector<Ball> blobs = balls(mode == 0 ? 0 : random.between(1, 6));
    const std::vector<Ball> carved = balls(mode == 2 ? random.between(1, 4) : 0);
    const double noise = mode == 3 ? std::min(0.02, 600.0 / double(nx * ny * nz)) : 0;
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const Vector3d p(i + 0.5, j + 0.5, k + 0.5);
                bool set = mode == 0 ? random.chance(density) : inside(blobs, p) && !inside(carved, p);
                if (noise > 0 && random.chance(noise))
                    set = !set;
                voxel(i, j, k) = set;
            }
    if (std::find(on.begin(), on.end(), 1) == on.end()) {
        const int i = random.below(nx), j = random.below(ny), k = random.below(nz);
        voxel(i, j, k) = 1;
    }

    const double size = random.uniform(0.5, 40);
    const Vector3d origin = random.around(Vector3d::Zero(), 1000);
    // Some grids shaken: no face lies in a plane of the box any more, the pinches stay.
    const double shake = random.chance(0.4) ? random.uniform(0.01, 0.15) * size : 0;
    for (int k = 0; k <= nz; ++k)
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) {
                const Vector3d p(origin.x() + size * i, origin.y() + size * j, origin.z() + size * k);
                c.mesh.vertices.push_back(shake > 0 ? random.around(p, shake) : p);
            }
    auto index = [&](int i, int j, int k) { return (k * (ny + 1) + j) * (nx + 1) + i; };
    const int diagonals = random.below(4); // 0 or 1 everywhere, 2 at random, 3 by parity
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                if (!voxel(i, j, k))
                    continue;
                for (int axis = 0; axis < 3; ++axis)
                    for (int side : {-1, 1}) {
                        int g[3] = {i, j, k};
                        g[axis] += side;
                        if (isOn(g[0], g[1], g[2]))
                            continue;
                        int base[3] = {i, j, k};
                        if (side > 0)
                            ++base[axis];
                        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
                        int corner[4];
                        for (int q = 0; q < 4; ++q) {
                            int p[3] = {base[0], base[1], base[2]};
                            p[u] += q == 1 || q == 2;
                            p[v] += q >= 2;
                            corner[q] = index(p[0], p[1], p[2]);
                        }
                        const int diagonal = diagonals < 2    ? diagonals
                                             : diagonals == 2 ? random.below(2)
                                                              : (base[0] + base[1] + base[2]) % 2;
                        addQuad(c.mesh.faces, corner, side, diagonal);
                    }
            }
    compact(c.mesh);

    BoxSides cut{};
    const size_t surfaceFaces = c.mesh.faces.size();
    if (!random.chance(0.08)) {
        const Quendrix::Mesh whole = c.mesh;
        for (int attempt = 0; attempt < 8; ++attempt) {
            Vector3d lo, hi;
            cut = gridBox(random, n, large ? 0.35 : 0.6, lo, hi);
            c.mesh = whole;
            clipToBox(c.mesh, origin + size * lo, origin + size * hi, cut);
            if (!c.mesh.faces.empty())
                break;
        }
        if (c.mesh.faces.empty()) {
            c.mesh = whole;
            cut = BoxSides{};
        }
    }
    // As the solver's output: pinched edges and vertices come apart before the closure.
    const Quendrix::ManifoldRepair repair = Quendrix::repairNonManifold(c.mesh);
    const bool hole = random.chance(0.05) && punchHole(random, c.mesh);
    static const char* const modes[] = {"sparse", "blobs", "carved blobs", "noisy blobs"};
    std::ostringstream text;
    text << modes[mode] << (shake > 0 ? " shaken" : "") << " voxels " << nx << "x" << ny << "x" << nz
         << " of " << size << ", " << surfaceFaces << " faces, " << sidesText(cut) << ", "
         << c.mesh.faces.size() << " faces after the repair (" << repair.addedVertices << " vertex copies, "
         << repair.splitEdges << " edges split)" << (hole ? ", a hole away from the box" : "");
    c.description = text.str();
    c.solidBehindFaces = true;
    return c;
}

inline SurfaceCase heightField(uint32_t seed)
{
    SurfaceRandom random(seed);
    SurfaceCase c;
    int nx = random.between(1, 4), ny = random.between(1, 4);
    nx += int(random.skewed(0, 60));
    ny += int(random.skewed(0, 60));
    const double hx = random.uniform(0.01, 50);
    const double hy = random.chance(0.7) ? hx : hx * random.uniform(0.5, 2);
    const Vector3d origin = random.around(Vector3d::Zero(), 1000);
    const double extent = std::max(nx * hx, ny * hy);
    const int pick = random.below(20);
    const int shape = pick < 6 ? 0 : pick < 12 ? 1 : pick < 17 ? 2 : pick < 19 ? 3 : 4; // 3 a plane, 4 flat
    const double amplitude = random.uniform(0.001, 0.5) * extent;
    struct Bump
    {
        double x, y, r2, a;
    };
    std::vector<Bump> bumps;
    for (int b = random.between(1, 5); b > 0; --b) {
        const double r = random.uniform(0.05, 0.6) * extent;
        bumps.push_back({random.uniform(0, nx * hx), random.uniform(0, ny * hy), r * r,
                         random.uniform(-amplitude, amplitude)});
    }
    const double tiltX = random.uniform(-0.5, 0.5), tiltY = random.uniform(-0.5, 0.5);
    const double waveI = random.uniform(0.1, 1.5), waveJ = random.uniform(0.1, 1.5);
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            const double x = hx * i, y = hy * j;
            double z = 0;
            if (shape == 0)
                z = amplitude * seriesSin(waveI * i) * seriesCos(waveJ * j) + 0.3 * amplitude * i / nx;
            else if (shape == 1)
                for (const Bump& b : bumps)
                    z += b.a / (1 + ((x - b.x) * (x - b.x) + (y - b.y) * (y - b.y)) / b.r2);
            else if (shape == 2)
                z = random.uniform(-amplitude, amplitude) + tiltX * x + tiltY * y;
            else if (shape == 3)
                z = tiltX * x + tiltY * y;
            c.mesh.vertices.emplace_back(origin.x() + x, origin.y() + y, origin.z() + z);
        }
    const int diagonals = random.below(4); // 0: q-r everywhere, 1: p-s everywhere, 2 at random, 3 alternating
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int p = j * (nx + 1) + i, q = p + 1, r = p + nx + 1, s = r + 1;
            const int diagonal = diagonals < 2 ? diagonals : diagonals == 2 ? random.below(2) : (i + j) % 2;
            if (diagonal == 0) {
                c.mesh.faces.emplace_back(p, q, r);
                c.mesh.faces.emplace_back(q, s, r);
            } else {
                c.mesh.faces.emplace_back(p, q, s);
                c.mesh.faces.emplace_back(p, s, r);
            }
        }
    const bool down = random.chance(0.5);
    if (down)
        for (Vector3i& f : c.mesh.faces)
            std::swap(f[1], f[2]);
    // Uncut, the square cells' diagonals run at 45 degrees into the corners of the box.
    BoxSides cut{};
    if (random.chance(0.6)) {
        const Quendrix::Mesh whole = c.mesh;
        Vector3d zLo, zHi;
        faceBox(whole, zLo, zHi);
        const int n[3] = {nx, ny, 1};
        for (int attempt = 0; attempt < 8; ++attempt) {
            Vector3d lo, hi;
            cut = gridBox(random, n, 0.5, lo, hi);
            if (zHi.z() <= zLo.z())
                cut[2] = {false, false};
            lo = Vector3d(origin.x() + hx * lo.x(), origin.y() + hy * lo.y(),
                          zLo.z() + (zHi.z() - zLo.z()) * lo.z());
            hi = Vector3d(origin.x() + hx * hi.x(), origin.y() + hy * hi.y(),
                          zLo.z() + (zHi.z() - zLo.z()) * hi.z());
            c.mesh = whole;
            clipToBox(c.mesh, lo, hi, cut);
            if (!c.mesh.faces.empty())
                break;
        }
        if (c.mesh.faces.empty()) {
            c.mesh = whole;
            cut = BoxSides{};
        }
    }
    const bool hole = random.chance(0.05) && punchHole(random, c.mesh);
    static const char* const shapes[] = {"waves", "bumps", "noise", "plane", "flat"};
    std::ostringstream text;
    text << shapes[shape] << " height field " << nx << "x" << ny << " cells of " << hx << "x" << hy
         << ", diagonals " << diagonals << ", facing " << (down ? "down" : "up") << ", " << sidesText(cut)
         << ", " << c.mesh.faces.size() << " faces" << (hole ? ", a hole away from the box" : "");
    c.description = text.str();
    c.solidBehindFaces = true;
    return c;
}

inline SurfaceCase tube(uint32_t seed)
{
    SurfaceRandom random(seed);
    SurfaceCase c;
    const int segments = random.between(3, 64);
    const int rings = random.between(1, 40);
    const double radius = random.uniform(0.05, 200);
    const bool outward = random.chance(0.5);
    const bool aligned = random.chance(0.5);
    const Vector3d centre = random.around(Vector3d::Zero(), 1000);
    Vector3d axis, u, v;
    if (aligned) {
        const int a = random.below(3);
        const double sign = random.chance(0.5) ? 1 : -1;
        axis = sign * Vector3d::Unit(a);
        u = Vector3d::Unit((a + 1) % 3);
        v = axis.cross(u);
    } else {
        do
            axis = random.around(Vector3d::Zero(), 1);
        while (squaredLength(axis) < 0.04 || squaredLength(axis) > 1);
        axis /= std::sqrt(squaredLength(axis));
        u = axis.cross(std::abs(axis.x()) < 0.6 ? Vector3d::UnitX() : Vector3d::UnitY());
        u /= std::sqrt(squaredLength(u));
        v = axis.cross(u);
    }
    // The box: around the middle, narrower or wider than the tube; an oblique tube runs through it.
    Vector3d half, offset = centre;
    for (int k = 0; k < 3; ++k) {
        half[k] = radius * random.uniform(0.3, 1.6);
        offset[k] += radius * random.uniform(-0.5, 0.5);
    }
    double length = radius * random.uniform(0.2, 6);
    if (aligned) {
        const int a = std::abs(axis.x()) > 0 ? 0 : std::abs(axis.y()) > 0 ? 1 : 2;
        half[a] = length * random.uniform(0.1, 0.7);
        offset[a] = centre[a] + length * random.uniform(-0.2, 0.2);
    } else {
        length = 2.6 * (std::sqrt(squaredLength(offset - centre)) + std::sqrt(squaredLength(half)) + radius);
    }
    const int phaseMode = random.below(3); // 0 regular, 1 turned, 2 jittered
    const double phase = phaseMode ? random.uniform(0, 6.283185307179586) : 0;
    const bool bumpy = random.chance(0.3);
    for (int j = 0; j <= rings; ++j) {
        const double t = -0.5 * length + length * j / rings;
        const double r = bumpy ? radius * random.uniform(0.7, 1.3) : radius;
        for (int i = 0; i < segments; ++i) {
            double angle = phase + 6.283185307179586 * i / segments;
            if (phaseMode == 2)
                angle += random.uniform(-0.3, 0.3) * 6.283185307179586 / segments;
            c.mesh.vertices.push_back(centre + t * axis + (r * seriesCos(angle)) * u +
                                      (r * seriesSin(angle)) * v);
        }
    }
    const int diagonals = random.below(3);
    for (int j = 0; j < rings; ++j)
        for (int i = 0; i < segments; ++i) {
            const int a = j * segments + i, b = j * segments + (i + 1) % segments, cc = a + segments,
                      d = b + segments;
            if ((diagonals == 2 ? random.below(2) : diagonals) == 0) {
                c.mesh.faces.emplace_back(a, b, d);
                c.mesh.faces.emplace_back(a, d, cc);
            } else {
                c.mesh.faces.emplace_back(a, b, cc);
                c.mesh.faces.emplace_back(b, d, cc);
            }
        }
    // u x v = axis: the faces above turn out of the tube.
    if (!outward)
        for (Vector3i& f : c.mesh.faces)
            std::swap(f[1], f[2]);
    BoxSides cut{};
    if (!aligned || random.chance(0.65)) {
        const Quendrix::Mesh whole = c.mesh;
        for (int attempt = 0; attempt < 8; ++attempt) {
            for (int k = 0; k < 3; ++k)
                cut[size_t(k)] = {aligned ? random.chance(0.7) : true, aligned ? random.chance(0.7) : true};
            c.mesh = whole;
            clipToBox(c.mesh, offset - half, offset + half, cut);
            if (!c.mesh.faces.empty())
                break;
            half *= 1.5;
        }
        if (c.mesh.faces.empty()) {
            c.mesh = whole;
            cut = BoxSides{};
        }
    }
    const bool hole = random.chance(0.05) && punchHole(random, c.mesh);
    std::ostringstream text;
    text << (aligned ? "aligned" : "oblique") << " tube of " << segments << " segments, " << rings
         << " rings, radius " << radius << (bumpy ? " (bumpy)" : "") << ", facing "
         << (outward ? "out" : "in") << ", " << sidesText(cut) << ", " << c.mesh.faces.size() << " faces"
         << (hole ? ", a hole away from the box" : "");
    c.description = text.str();
    c.solidBehindFaces = true;
    return c;
}

inline SurfaceCase duplicates(uint32_t seed)
{
    SurfaceRandom random(seed);
    SurfaceCase c;
    // Boxes in the cells of a lattice, none sharing a face with another: where they touch (at an
    // edge or a corner) each has its own vertices at the same places.
    const int cells = random.between(2, 4);
    const double size = random.uniform(0.5, 100);
    const Vector3d origin = random.around(Vector3d::Zero(), 1000);
    std::vector<char> taken(size_t(cells * cells * cells), 0);
    auto cellIndex = [&](int i, int j, int k) { return size_t((k * cells + j) * cells + i); };
    const double p = random.uniform(0.2, 0.9);
    int boxes = 0;
    for (int k = 0; k < cells; ++k)
        for (int j = 0; j < cells; ++j)
            for (int i = 0; i < cells; ++i) {
                const bool free = (i == 0 || !taken[cellIndex(i - 1, j, k)]) &&
                                  (j == 0 || !taken[cellIndex(i, j - 1, k)]) &&
                                  (k == 0 || !taken[cellIndex(i, j, k - 1)]);
                if (free && (random.chance(p) || (boxes == 0 && i + j + k == 3 * (cells - 1)))) {
                    taken[cellIndex(i, j, k)] = 1;
                    ++boxes;
                }
            }
    const int diagonals = random.below(3);
    // The faces bulge out by up to a fifth of a cell, their edges and corners stay in place.
    const double bulge = random.chance(0.8) ? random.uniform(0.02, 0.2) * size : 0;
    for (int k = 0; k < cells; ++k)
        for (int j = 0; j < cells; ++j)
            for (int i = 0; i < cells; ++i) {
                if (!taken[cellIndex(i, j, k)])
                    continue;
                const int cell[3] = {i, j, k};
                const int m[3] = {random.between(1, 8), random.between(1, 8), random.between(1, 8)};
                // This box's surface vertices by their lattice position in 1/m of a cell.
                std::map<std::array<int, 3>, int> own;
                auto vertex = [&](const int g[3]) {
                    const std::array<int, 3> key = {g[0], g[1], g[2]};
                    const auto found = own.find(key);
                    if (found != own.end())
                        return found->second;
                    Vector3d position;
                    for (int a = 0; a < 3; ++a) // exact at the cell's corners, whatever m
                        position[a] = origin[a] + size * (double(cell[a] * m[a] + g[a]) / m[a]);
                    // 16 s (1 - s) t (1 - t) over the face: 1 in the middle, 0 on its edges.
                    for (int a = 0; a < 3; ++a) {
                        if (g[a] != 0 && g[a] != m[a])
                            continue;
                        double height = g[a] == 0 ? -1.0 : 1.0;
                        for (int b = 0; b < 3; ++b)
                            if (b != a) {
                                const double t = double(g[b]) / m[b];
                                height *= 4 * t * (1 - t);
                            }
                        position[a] += bulge * height;
                    }
                    c.mesh.vertices.push_back(position);
                    own.emplace(key, int(c.mesh.vertices.size()) - 1);
                    return int(c.mesh.vertices.size()) - 1;
                };
                for (int axis = 0; axis < 3; ++axis)
                    for (int side : {-1, 1}) {
                        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
                        for (int b = 0; b < m[v]; ++b)
                            for (int a = 0; a < m[u]; ++a) {
                                int corner[4];
                                for (int q = 0; q < 4; ++q) {
                                    int g[3];
                                    g[axis] = side > 0 ? m[axis] : 0;
                                    g[u] = a + (q == 1 || q == 2);
                                    g[v] = b + (q >= 2);
                                    corner[q] = vertex(g);
                                }
                                addQuad(c.mesh.faces, corner, side,
                                        diagonals < 2 ? diagonals : random.below(2));
                            }
                    }
            }
    BoxSides cut{};
    if (!random.chance(0.08)) {
        const Quendrix::Mesh whole = c.mesh;
        const int n[3] = {cells, cells, cells};
        for (int attempt = 0; attempt < 8; ++attempt) {
            Vector3d lo, hi;
            cut = gridBox(random, n, 0.6, lo, hi);
            c.mesh = whole;
            clipToBox(c.mesh, origin + size * lo, origin + size * hi, cut);
            if (!c.mesh.faces.empty())
                break;
        }
        if (c.mesh.faces.empty()) {
            c.mesh = whole;
            cut = BoxSides{};
        }
    }
    const bool hole = random.chance(0.05) && punchHole(random, c.mesh);
    // Unused copies of some vertices, as a welding step that was never run leaves them.
    for (int extra = random.below(4); extra > 0; --extra)
        c.mesh.vertices.push_back(c.mesh.vertices[size_t(random.below(int(c.mesh.vertices.size())))]);
    std::ostringstream text;
    text << boxes << (bulge > 0 ? " puffed" : "") << " boxes in a lattice of " << cells << "^3 cells of "
         << size << ", " << sidesText(cut) << ", " << c.mesh.faces.size() << " faces"
         << (hole ? ", a hole away from the box" : "");
    c.description = text.str();
    c.solidBehindFaces = true;
    return c;
}

} // namespace surfaces

/// The input of family built from seed: the same mesh on every machine.
inline SurfaceCase randomSurface(SurfaceFamily family, uint32_t seed)
{
    SurfaceCase c;
    switch (family) {
    case SurfaceFamily::Soup:
        c = surfaces::soup(seed);
        break;
    case SurfaceFamily::VoxelUnion:
        c = surfaces::voxelUnion(seed);
        break;
    case SurfaceFamily::HeightField:
        c = surfaces::heightField(seed);
        break;
    case SurfaceFamily::Tube:
        c = surfaces::tube(seed);
        break;
    case SurfaceFamily::Duplicates:
        c = surfaces::duplicates(seed);
        break;
    }
    c.family = family;
    c.seed = seed;
    c.shouldClose = familyShouldClose(family);
    c.valid = surfaces::meetsClosurePrecondition(c.mesh);
    c.mesh.updateBoundingBox();
    return c;
}

// --- The closure's invariants ---------------------------------------------------------------------

enum class ClosureFault {
    ChangedWhenRefused,     ///< false, but the mesh changed
    ChangedWithoutBoundary, ///< true on a surface without boundary, but the mesh changed
    ClosedOffTheBox,        ///< true, but a boundary of the input lies away from its box
    Empty,                  ///< true with no face left
    BadIndex,               ///< a face names a vertex that is not there
    OpenEdge,               ///< an edge not used by exactly two faces of opposite directions
    ZeroArea,               ///< a face not in the input with an area of exactly zero
    TinyArea,               ///< a face not in the input below 1e-12 of the box's squared extent (noted only)
    LostFace,               ///< an input face away from the box faces is gone or moved
    OutsideBox,             ///< a vertex beyond the input's box by more than a few boundary edges
    NotOutward,             ///< signed volume not above zero although a solid lies behind the faces
    TouchingShells          ///< shells touching at a vertex that the input had as one fan each
};
constexpr int closureFaultCount = 12;

inline const char* closureFaultName(ClosureFault fault)
{
    static const char* const names[closureFaultCount] = {"changed although refused",
                                                         "changed although without boundary",
                                                         "closed although a boundary is off the box",
                                                         "empty result",
                                                         "face index out of range",
                                                         "edge not used twice in opposite directions",
                                                         "zero-area face added",
                                                         "(noted) face below 1e-12 of the box squared",
                                                         "input face away from the box lost or moved",
                                                         "vertex beyond the input's box",
                                                         "not wound outward",
                                                         "shells touching at a vertex"};
    return names[int(fault)];
}

/// Input faces farther than this many mean edge lengths from the box faces the boundary runs on
/// stay as they are.
constexpr double closureKeptBeyondEdges = 4;
/// The faces of the box that the boundary does not run on may be put this many mean boundary edges
/// beyond the surface.
constexpr double closureBeyondEdges = 3;

struct ClosureCheck
{
    std::vector<std::pair<ClosureFault, std::string>> faults; ///< every invariant broken, in order
    bool hasBoundary = false;
    bool boundaryOffBox = false;
    /// Every input face lies in a face of its box: cut just inside, nothing is left, so it may be refused.
    bool surfaceOnBox = false;
    bool refusedButShouldClose = false; ///< refused an input of a family that closes

    /// Slivers are noted, not failed: where the surface's own cut encloses next to nothing (two
    /// walls back to back, a fin), the patch there can be nothing else.
    bool passed() const { return first().empty(); }
    /// The first broken invariant, or empty.
    std::string first() const
    {
        for (const auto& fault : faults)
            if (fault.first != ClosureFault::TinyArea)
                return fault.second;
        return refusedButShouldClose ? "refused although it should close" : std::string();
    }
};

namespace surfaces {

/// The fans of faces around each vertex: the groups of its faces joined through edges (of the vertex)
/// used by two faces. The largest number of fans at one vertex.
inline int mostFansAtAVertex(const Quendrix::Mesh& mesh)
{
    const std::vector<Vector3i>& faces = mesh.faces;
    std::vector<int> parent(3 * faces.size());
    for (size_t i = 0; i < parent.size(); ++i)
        parent[i] = int(i);
    auto find = [&](int x) {
        while (parent[size_t(x)] != x)
            x = parent[size_t(x)] = parent[size_t(parent[size_t(x)])];
        return x;
    };
    // Corners by vertex, then each edge's two faces join their corners at both its ends.
    std::vector<std::pair<uint64_t, int>> halfEdges; // edge key, corner of the face at the edge's start
    for (size_t f = 0; f < faces.size(); ++f)
        for (int k = 0; k < 3; ++k) {
            const int a = faces[f][k], b = faces[f][(k + 1) % 3];
            const uint64_t low = uint32_t(std::min(a, b)), high = uint32_t(std::max(a, b));
            halfEdges.emplace_back((low << 32) | high, int(3 * f) + k);
        }
    std::sort(halfEdges.begin(), halfEdges.end());
    auto cornerOf = [&](int face, int vertex) {
        for (int k = 0; k < 3; ++k)
            if (faces[size_t(face)][k] == vertex)
                return 3 * face + k;
        return -1;
    };
    for (size_t i = 0; i + 1 < halfEdges.size(); ++i) {
        if (halfEdges[i].first != halfEdges[i + 1].first ||
            (i + 2 < halfEdges.size() && halfEdges[i + 2].first == halfEdges[i].first) ||
            (i > 0 && halfEdges[i - 1].first == halfEdges[i].first))
            continue; // not an edge of exactly two faces
        const int f = halfEdges[i].second / 3, g = halfEdges[i + 1].second / 3;
        const int a = int(halfEdges[i].first >> 32), b = int(halfEdges[i].first & 0xffffffffu);
        for (int end : {a, b}) {
            const int x = find(cornerOf(f, end)), y = find(cornerOf(g, end));
            if (x != y)
                parent[size_t(x)] = y;
        }
    }
    std::map<int, std::vector<int>> rootsOf; // vertex -> fan roots
    for (size_t f = 0; f < faces.size(); ++f)
        for (int k = 0; k < 3; ++k)
            rootsOf[faces[f][k]].push_back(find(int(3 * f) + k));
    int most = 0;
    for (auto& entry : rootsOf) {
        std::vector<int>& roots = entry.second;
        std::sort(roots.begin(), roots.end());
        most = std::max(most, int(std::unique(roots.begin(), roots.end()) - roots.begin()));
    }
    return most;
}

/// A face by its corners' positions, starting at the smallest, in its own turning direction.
inline std::array<double, 9> faceKey(const Quendrix::Mesh& mesh, const Vector3i& f)
{
    int first = 0;
    for (int k = 1; k < 3; ++k) {
        const Vector3d &p = mesh.vertices[size_t(f[k])], &q = mesh.vertices[size_t(f[first])];
        if (std::lexicographical_compare(p.data(), p.data() + 3, q.data(), q.data() + 3))
            first = k;
    }
    std::array<double, 9> key;
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c)
            key[size_t(3 * k + c)] = mesh.vertices[size_t(f[(first + k) % 3])][c];
    return key;
}

} // namespace surfaces

/// The closure's invariants for input, the mesh it became and the value returned; solidBehindFaces
/// asks for a positive volume.
inline ClosureCheck checkClosure(const Quendrix::Mesh& input, const Quendrix::Mesh& output, bool closed,
                                 bool solidBehindFaces)
{
    using Eigen::Vector3d;
    using Eigen::Vector3i;
    using surfaces::EdgeUses;
    ClosureCheck check;
    auto fault = [&](ClosureFault kind, const std::string& text) { check.faults.emplace_back(kind, text); };

    // The input's boundary and the box faces it runs on, as the closure's contract has them.
    Vector3d lo, hi;
    surfaces::faceBox(input, lo, hi);
    const double extent = input.faces.empty() ? 0 : (hi - lo).maxCoeff();
    const double tolerance = 1e-6 * extent;
    bool reached[3][2] = {{false, false}, {false, false}, {false, false}};
    double boundaryLength = 0, edgeLength = 0;
    int boundaryEdges = 0;
    const std::vector<EdgeUses> inputEdges = surfaces::edgeUses(input.faces);
    for (const EdgeUses& e : inputEdges) {
        const Vector3d &a = input.vertices[size_t(e.a)], &b = input.vertices[size_t(e.b)];
        edgeLength += (a - b).norm();
        if (e.forward + e.backward != 1)
            continue;
        ++boundaryEdges;
        boundaryLength += (a - b).norm();
        bool onFace = false;
        for (int axis = 0; axis < 3; ++axis) {
            if (std::max(a[axis], b[axis]) - lo[axis] <= tolerance)
                onFace = reached[axis][0] = true;
            if (hi[axis] - std::min(a[axis], b[axis]) <= tolerance)
                onFace = reached[axis][1] = true;
        }
        check.boundaryOffBox = check.boundaryOffBox || !onFace;
    }
    check.hasBoundary = boundaryEdges > 0;
    check.surfaceOnBox = !input.faces.empty();
    for (const Vector3i& f : input.faces) {
        bool inAFace = false;
        for (int axis = 0; axis < 3 && !inAFace; ++axis) {
            double low = HUGE_VAL, high = -HUGE_VAL;
            for (int k = 0; k < 3; ++k) {
                low = std::min(low, input.vertices[size_t(f[k])][axis]);
                high = std::max(high, input.vertices[size_t(f[k])][axis]);
            }
            inAFace = high - lo[axis] <= tolerance || hi[axis] - low <= tolerance;
        }
        check.surfaceOnBox = check.surfaceOnBox && inAFace;
    }
    const bool unchanged = output.vertices == input.vertices && output.faces == input.faces;

    if (!closed) {
        if (!unchanged)
            fault(ClosureFault::ChangedWhenRefused,
                  "refused, but the mesh changed: " + std::to_string(input.faces.size()) + " faces became " +
                      std::to_string(output.faces.size()));
        return check;
    }
    if (!check.hasBoundary) {
        if (!unchanged)
            fault(ClosureFault::ChangedWithoutBoundary,
                  "no boundary, but the mesh changed: " + std::to_string(input.faces.size()) +
                      " faces became " + std::to_string(output.faces.size()));
        return check;
    }
    if (check.boundaryOffBox)
        fault(ClosureFault::ClosedOffTheBox, "closed, but a boundary of the input lies away from its box");
    if (output.faces.empty()) {
        fault(ClosureFault::Empty,
              "closed with an empty result from " + std::to_string(input.faces.size()) + " faces");
        return check;
    }
    for (const Vector3i& f : output.faces)
        if ((f.array() < 0).any() || (f.array() >= int(output.vertices.size())).any()) {
            fault(ClosureFault::BadIndex, "a face names a vertex that is not there");
            return check;
        }

    int badEdges = 0;
    std::string firstBad;
    for (const EdgeUses& e : surfaces::edgeUses(output.faces))
        if (e.forward != 1 || e.backward != 1) {
            if (badEdges++ == 0)
                firstBad = "edge " + std::to_string(e.a) + "-" + std::to_string(e.b) + " used " +
                           std::to_string(e.forward) + " + " + std::to_string(e.backward) + " times";
        }
    if (badEdges)
        fault(ClosureFault::OpenEdge, std::to_string(badEdges) +
                                          " edges not used by two faces of opposite directions, first " +
                                          firstBad);

    std::map<std::array<double, 9>, int> inputFaces;
    for (const Vector3i& f : input.faces)
        ++inputFaces[surfaces::faceKey(input, f)];
    std::map<std::array<double, 9>, int> outputFaces;
    int zero = 0, tiny = 0;
    for (const Vector3i& f : output.faces) {
        const std::array<double, 9> key = surfaces::faceKey(output, f);
        ++outputFaces[key];
        if (inputFaces.count(key))
            continue;
        const Vector3d &a = output.vertices[size_t(f[0])], &b = output.vertices[size_t(f[1])],
                       &c = output.vertices[size_t(f[2])];
        const Vector3d n = (b - a).cross(c - a);
        if (n == Vector3d::Zero())
            ++zero;
        else if (0.5 * n.norm() < 1e-12 * extent * extent)
            ++tiny;
    }
    if (zero)
        fault(ClosureFault::ZeroArea, std::to_string(zero) + " faces of zero area added");
    if (tiny)
        fault(ClosureFault::TinyArea,
              std::to_string(tiny) + " faces below 1e-12 of the box's squared extent added");

    // Away from the box faces reached, the input stays as it was.
    const double edge = std::max(boundaryLength / boundaryEdges, edgeLength / double(inputEdges.size()));
    const double keep = closureKeptBeyondEdges * edge;
    int lost = 0;
    std::map<std::array<double, 9>, int> far;
    for (const Vector3i& f : input.faces) {
        double distance = HUGE_VAL;
        for (int k = 0; k < 3; ++k)
            for (int axis = 0; axis < 3; ++axis) {
                const double x = input.vertices[size_t(f[k])][axis];
                if (reached[axis][0])
                    distance = std::min(distance, x - lo[axis]);
                if (reached[axis][1])
                    distance = std::min(distance, hi[axis] - x);
            }
        if (distance > keep)
            ++far[surfaces::faceKey(input, f)];
    }
    for (const auto& entry : far) {
        const auto found = outputFaces.find(entry.first);
        lost += std::max(0, entry.second - (found == outputFaces.end() ? 0 : found->second));
    }
    if (lost)
        fault(ClosureFault::LostFace, std::to_string(lost) + " input faces farther than " +
                                          std::to_string(int(closureKeptBeyondEdges)) +
                                          " edges from the box faces lost or moved");

    const double slack = closureBeyondEdges * boundaryLength / std::max(1, boundaryEdges) + 1e-9 * extent;
    int outside = 0;
    for (const Vector3i& f : output.faces)
        for (int k = 0; k < 3; ++k) {
            const Vector3d& p = output.vertices[size_t(f[k])];
            outside += (p.array() < lo.array() - slack).any() || (p.array() > hi.array() + slack).any();
        }
    if (outside)
        fault(ClosureFault::OutsideBox, std::to_string(outside) + " face corners beyond the input's box");

    if (badEdges)
        return check;
    if (solidBehindFaces) {
        const Vector3d centre = 0.5 * (lo + hi);
        double volume = 0;
        for (const Vector3i& f : output.faces)
            volume += (output.vertices[size_t(f[0])] - centre)
                          .dot((output.vertices[size_t(f[1])] - centre)
                                   .cross(output.vertices[size_t(f[2])] - centre));
        volume /= 6;
        if (!(volume > 0)) {
            std::ostringstream text;
            text << "signed volume " << volume << " of a solid behind the faces";
            fault(ClosureFault::NotOutward, text.str());
        }
    }
    if (surfaces::mostFansAtAVertex(input) <= 1) {
        const int fans = surfaces::mostFansAtAVertex(output);
        if (fans > 1)
            fault(ClosureFault::TouchingShells, "a vertex joins " + std::to_string(fans) + " shells");
    }
    return check;
}

/// The invariants of one generated input, and whether its family should have closed it.
inline ClosureCheck checkClosure(const SurfaceCase& input, const Quendrix::Mesh& output, bool closed)
{
    ClosureCheck check = checkClosure(input.mesh, output, closed, input.solidBehindFaces);
    check.refusedButShouldClose = !closed && input.shouldClose && input.valid && check.hasBoundary &&
                                  !check.boundaryOffBox && !check.surfaceOnBox;
    return check;
}

} // namespace QxTest
