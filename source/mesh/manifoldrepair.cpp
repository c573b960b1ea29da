#include "mesh/manifoldrepair.h"

#include "core/mesh.h"
#include "mesh/surfacetopology.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Quendrix {

namespace {

using Eigen::Vector3d;
using Eigen::Vector3i;

/// Sorted corners and whether the face's own order is an even turn of them.
std::pair<std::array<int, 3>, bool> sortedFace(const Vector3i& f)
{
    std::array<int, 3> s{f[0], f[1], f[2]};
    bool even = true;
    if (s[0] > s[1]) {
        std::swap(s[0], s[1]);
        even = !even;
    }
    if (s[1] > s[2]) {
        std::swap(s[1], s[2]);
        even = !even;
    }
    if (s[0] > s[1]) {
        std::swap(s[0], s[1]);
        even = !even;
    }
    return {s, even};
}

struct FaceKeyHash
{
    size_t operator()(const std::array<int, 3>& s) const
    {
        return std::hash<uint64_t>()((uint64_t(uint32_t(s[0])) * 0x9E3779B97F4A7C15ull) ^
                                     (uint64_t(uint32_t(s[1])) << 21) ^ uint64_t(uint32_t(s[2])));
    }
};

void keepFaces(std::vector<Vector3i>& faces, const std::vector<bool>& removed)
{
    size_t out = 0;
    for (size_t f = 0; f < faces.size(); ++f)
        if (!removed[f])
            faces[out++] = faces[f];
    faces.resize(out);
}

/// Faces that use a vertex twice, opposite duplicates in pairs (a closed sheet of no volume) and
/// further copies of a face in the same direction.
int removeDuplicateFaces(std::vector<Vector3i>& faces)
{
    std::vector<bool> removed(faces.size(), false);
    std::vector<std::pair<std::array<int, 3>, int>> byKey; // sorted corners, face
    byKey.reserve(faces.size());
    int count = 0;
    for (size_t f = 0; f < faces.size(); ++f) {
        const Vector3i& t = faces[f];
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) {
            removed[f] = true;
            ++count;
            continue;
        }
        byKey.emplace_back(sortedFace(t).first, int(f));
    }
    std::sort(byKey.begin(), byKey.end());
    for (size_t i = 0; i < byKey.size();) {
        size_t j = i + 1;
        while (j < byKey.size() && byKey[j].first == byKey[i].first)
            ++j;
        if (j - i > 1) {
            std::vector<int> even, odd;
            for (size_t k = i; k < j; ++k)
                (sortedFace(faces[size_t(byKey[k].second)]).second ? even : odd).push_back(byKey[k].second);
            const size_t pairs = std::min(even.size(), odd.size());
            std::vector<int> gone(even.begin(), even.begin() + long(pairs));
            gone.insert(gone.end(), odd.begin(), odd.begin() + long(pairs));
            // Of what is left in one direction, one face stays.
            const std::vector<int>& rest = even.size() > pairs ? even : odd;
            for (size_t k = pairs + 1; k < rest.size(); ++k)
                gone.push_back(rest[k]);
            for (int f : gone) {
                removed[size_t(f)] = true;
                ++count;
            }
        }
        i = j;
    }
    keepFaces(faces, removed);
    return count;
}

class UnionFind
{
  public:
    explicit UnionFind(size_t n) : m_parent(n) { std::iota(m_parent.begin(), m_parent.end(), 0); }
    int find(int x)
    {
        while (m_parent[size_t(x)] != x) {
            m_parent[size_t(x)] = m_parent[size_t(m_parent[size_t(x)])];
            x = m_parent[size_t(x)];
        }
        return x;
    }
    void unite(int a, int b)
    {
        a = find(a);
        b = find(b);
        if (a != b)
            m_parent[size_t(std::max(a, b))] = std::min(a, b);
    }

  private:
    std::vector<int> m_parent;
};

int cornerOf(const std::vector<Vector3i>& faces, int face, int vertex)
{
    const Vector3i& f = faces[size_t(face)];
    return 3 * face + (f[0] == vertex ? 0 : f[1] == vertex ? 1 : 2);
}

using Pairs = std::vector<std::pair<int, int>>;

/// Whether the fans of the given corners stay apart, one from another, once each of the given pairs
/// of fans (named by their roots) is joined.
bool staysApart(UnionFind& corners, const std::vector<int>& at, const std::vector<std::pair<int, int>>& joins)
{
    std::vector<int> fans; // the fans met, numbered here in the order met
    const auto number = [&](int root) {
        const auto it = std::find(fans.begin(), fans.end(), root);
        if (it != fans.end())
            return int(it - fans.begin());
        fans.push_back(root);
        return int(fans.size()) - 1;
    };
    std::vector<int> apart;
    for (int c : at)
        apart.push_back(number(corners.find(c)));
    std::vector<std::pair<int, int>> pairs;
    for (const auto& j : joins)
        pairs.emplace_back(number(j.first), number(j.second));
    UnionFind joined(fans.size());
    for (const auto& p : pairs)
        joined.unite(p.first, p.second);
    for (int& a : apart)
        a = joined.find(a);
    std::sort(apart.begin(), apart.end());
    return std::adjacent_find(apart.begin(), apart.end()) == apart.end();
}

/// The two ways of pairing the faces of an edge used more than twice, neighbours around it: first
/// across the wedges on the side their normals turn away from (inside), then across the others.
/// Empty when their directions do not alternate around the edge.
std::array<Pairs, 2> pairAroundEdge(const Mesh& mesh, int u, int v, const std::vector<EdgeUse>& uses,
                                    size_t first, size_t last)
{
    const Vector3d pu = mesh.vertices[size_t(u)];
    const Vector3d axis = mesh.vertices[size_t(v)] - pu;
    if (axis.squaredNorm() == 0.0)
        return {};
    const Vector3d d = axis.normalized();
    const Vector3d e1 = d.unitOrthogonal();
    const Vector3d e2 = d.cross(e1);
    struct Around
    {
        double angle;
        int face;
        int direction; // +1: the face runs from u to v
    };
    std::vector<Around> around;
    for (size_t i = first; i < last; ++i) {
        const Vector3i& f = mesh.faces[size_t(uses[i].face)];
        const int w = f[0] != u && f[0] != v ? f[0] : f[1] != u && f[1] != v ? f[1] : f[2];
        const Vector3d r = mesh.vertices[size_t(w)] - pu;
        around.push_back({std::atan2(r.dot(e2), r.dot(e1)), uses[i].face, uses[i].direction});
    }
    std::sort(around.begin(), around.end(),
              [](const Around& a, const Around& b) { return a.angle < b.angle; });
    const size_t n = around.size();
    if (n % 2 != 0)
        return {};
    for (size_t i = 0; i < n; ++i)
        if (around[i].direction == around[(i + 1) % n].direction)
            return {};
    // A face running from u to v faces the larger angles: the wedge before it is enclosed, so a
    // face running from v to u is paired with the one after it.
    std::array<Pairs, 2> pairings;
    for (size_t i = 0; i < n; ++i)
        pairings[around[i].direction < 0 ? 0 : 1].emplace_back(around[i].face, around[(i + 1) % n].face);
    return pairings;
}

/// Pairs the faces at every edge and gives every fan of faces around a vertex its own vertex;
/// origin receives the vertex each copy was made of.
void splitFans(Mesh& mesh, ManifoldRepair& report, std::vector<int>& origin)
{
    std::vector<Vector3i>& faces = mesh.faces;
    const std::vector<EdgeUse> uses = edgeUses(faces);
    UnionFind corners(3 * faces.size());
    auto corner = [&](int face, int vertex) { return cornerOf(faces, face, vertex); };
    auto join = [&](int fa, int fb, int u, int v) {
        corners.unite(corner(fa, u), corner(fb, u));
        corners.unite(corner(fa, v), corner(fb, v));
    };
    // The faces of an edge of two faces run it in opposite directions (else the half-edge form
    // cannot take them together) and make one sheet.
    std::vector<std::pair<size_t, size_t>> crowded;
    forEachEdge(uses, [&](size_t first, size_t last) {
        const int u = int(uses[first].key >> 32);
        const int v = int(uses[first].key & 0xffffffffu);
        if (last - first == 2 && uses[first].direction != uses[first + 1].direction)
            join(uses[first].face, uses[first + 1].face, u, v);
        else if (last - first > 2)
            crowded.emplace_back(first, last);
    });
    // The fans a pairing joins at vertex w, and one corner there of each of its pairs.
    auto joinsAt = [&](const Pairs& pairs, int w) {
        std::vector<std::pair<int, int>> joins;
        for (const auto& p : pairs)
            joins.emplace_back(corners.find(corner(p.first, w)), corners.find(corner(p.second, w)));
        return joins;
    };
    auto cornersAt = [&](const Pairs& pairs, int w) {
        std::vector<int> at;
        for (const auto& p : pairs)
            at.push_back(corner(p.first, w));
        return at;
    };
    // Around a pinched edge, the pairing that lets the sheets come apart at one of its vertices;
    // the enclosed wedges first.
    auto separates = [&](const Pairs& pairs, int w) {
        return staysApart(corners, cornersAt(pairs, w), joinsAt(pairs, w));
    };
    // The edges paired so far, with a corner of each pair at each end where that parted the fans.
    // A later pairing may join those fans at one end while the other still holds them apart; where
    // it would join them at the last such end, the edge would stay pinched.
    struct Parted
    {
        int ends[2];
        std::vector<int> apart[2];
    };
    std::vector<Parted> parted;
    std::unordered_map<int, std::vector<size_t>> partedAt;
    auto keepsParted = [&](const Pairs& pairs, int u, int v) {
        for (int w : {u, v}) {
            const auto at = partedAt.find(w);
            if (at == partedAt.end())
                continue;
            const std::vector<std::pair<int, int>> joins = joinsAt(pairs, w);
            for (size_t e : at->second) {
                const Parted& p = parted[e];
                const int here = p.ends[0] == w ? 0 : 1;
                const std::vector<int>& apart = p.apart[here];
                const std::vector<int>& there = p.apart[1 - here];
                if (!apart.empty() && staysApart(corners, apart, {}) && !staysApart(corners, apart, joins) &&
                    (there.empty() || !staysApart(corners, there, {})))
                    return false;
            }
        }
        return true;
    };
    for (const auto& edge : crowded) {
        const size_t first = edge.first, last = edge.second;
        const int u = int(uses[first].key >> 32);
        const int v = int(uses[first].key & 0xffffffffu);
        // The pairings by angle, then (where the faces are folded so that their directions do not
        // alternate around the edge) every pairing of opposite directions.
        std::vector<Pairs> candidates;
        for (Pairs& pairs : pairAroundEdge(mesh, u, v, uses, first, last))
            if (!pairs.empty())
                candidates.push_back(std::move(pairs));
        std::vector<int> forward, backward;
        for (size_t i = first; i < last; ++i)
            (uses[i].direction > 0 ? forward : backward).push_back(uses[i].face);
        if (forward.size() == backward.size() && forward.size() <= 4) {
            std::sort(backward.begin(), backward.end());
            do {
                Pairs pairs;
                for (size_t i = 0; i < forward.size(); ++i)
                    pairs.emplace_back(forward[i], backward[i]);
                candidates.push_back(std::move(pairs));
            } while (std::next_permutation(backward.begin(), backward.end()));
        }
        const auto chosen = std::find_if(candidates.begin(), candidates.end(), [&](const Pairs& pairs) {
            return (separates(pairs, u) || separates(pairs, v)) && keepsParted(pairs, u, v);
        });
        if (chosen == candidates.end()) {
            // Left as it is, so that a later pass still sees the faces around it.
            for (size_t i = first + 1; i < last; ++i)
                join(uses[first].face, uses[i].face, u, v);
            continue;
        }
        ++report.splitEdges;
        Parted p{{u, v}, {}};
        for (int end = 0; end < 2; ++end)
            if (separates(*chosen, p.ends[end]))
                p.apart[end] = cornersAt(*chosen, p.ends[end]);
        partedAt[u].push_back(parted.size());
        partedAt[v].push_back(parted.size());
        parted.push_back(std::move(p));
        for (const auto& pair : *chosen)
            join(pair.first, pair.second, u, v);
    }

    std::vector<int> vertexOfRoot(3 * faces.size(), -1);
    std::vector<bool> taken(mesh.vertices.size(), false);
    origin.resize(mesh.vertices.size());
    std::iota(origin.begin(), origin.end(), 0);
    for (size_t f = 0; f < faces.size(); ++f) {
        for (int k = 0; k < 3; ++k) {
            const int root = corners.find(int(3 * f) + k);
            int& vertex = vertexOfRoot[size_t(root)];
            if (vertex < 0) {
                const int original = faces[f][k];
                if (!taken[size_t(original)]) {
                    taken[size_t(original)] = true;
                    vertex = original;
                } else {
                    vertex = int(mesh.vertices.size());
                    const Vector3d position = mesh.vertices[size_t(original)];
                    mesh.vertices.push_back(position);
                    origin.push_back(original);
                    ++report.addedVertices;
                }
            }
        }
    }
    for (size_t f = 0; f < faces.size(); ++f)
        for (int k = 0; k < 3; ++k)
            faces[f][k] = vertexOfRoot[size_t(corners.find(int(3 * f) + k))];
}

/// The edges used by more than two faces, named by the vertices the copies were made of.
std::vector<uint64_t> crowdedEdges(const std::vector<Vector3i>& faces, const std::vector<int>& origin)
{
    std::vector<uint64_t> crowded;
    const std::vector<EdgeUse> uses = edgeUses(faces);
    forEachEdge(uses, [&](size_t first, size_t last) {
        if (last - first > 2)
            crowded.push_back(edgeKey(origin[size_t(uses[first].key >> 32)],
                                      origin[size_t(uses[first].key & 0xffffffffu)]));
    });
    std::sort(crowded.begin(), crowded.end());
    return crowded;
}

/// Removes closed tetrahedra (four faces on four vertices, every edge run once each way) that sit
/// on one of the given edges: they enclose a sliver and leave nothing open.
int removeClosedTetrahedra(std::vector<Vector3i>& faces, const std::vector<uint64_t>& onEdges)
{
    std::unordered_map<std::array<int, 3>, int, FaceKeyHash> byKey;
    byKey.reserve(faces.size());
    for (size_t f = 0; f < faces.size(); ++f)
        byKey.emplace(sortedFace(faces[f]).first, int(f));
    auto find = [&](int a, int b, int c) {
        std::array<int, 3> s{a, b, c};
        std::sort(s.begin(), s.end());
        const auto it = byKey.find(s);
        return it == byKey.end() ? -1 : it->second;
    };
    std::vector<bool> removed(faces.size(), false);
    int count = 0;
    const std::vector<EdgeUse> uses = edgeUses(faces);
    forEachEdge(uses, [&](size_t first, size_t last) {
        if (last - first <= 2 || !std::binary_search(onEdges.begin(), onEdges.end(), uses[first].key))
            return;
        const int u = int(uses[first].key >> 32);
        const int v = int(uses[first].key & 0xffffffffu);
        for (size_t i = first; i < last; ++i) {
            for (size_t j = i + 1; j < last; ++j) {
                const int fi = uses[i].face, fj = uses[j].face;
                if (removed[size_t(fi)] || removed[size_t(fj)] || uses[i].direction == uses[j].direction)
                    continue;
                auto third = [&](int face) {
                    const Vector3i& f = faces[size_t(face)];
                    return f[0] != u && f[0] != v ? f[0] : f[1] != u && f[1] != v ? f[1] : f[2];
                };
                const int x = third(fi), y = third(fj);
                if (x == y)
                    continue;
                const int fu = find(u, x, y), fv = find(v, x, y);
                if (fu < 0 || fv < 0 || removed[size_t(fu)] || removed[size_t(fv)])
                    continue;
                // Closed: each of the six edges is run once in each direction by the four faces.
                std::unordered_map<uint64_t, int> runs;
                for (int f : {fi, fj, fu, fv})
                    for (int k = 0; k < 3; ++k) {
                        const int a = faces[size_t(f)][k], b = faces[size_t(f)][(k + 1) % 3];
                        runs[edgeKey(a, b)] += a < b ? 1 : -1;
                    }
                bool closed = runs.size() == 6;
                for (const auto& r : runs)
                    closed = closed && r.second == 0;
                if (!closed)
                    continue;
                for (int f : {fi, fj, fu, fv})
                    removed[size_t(f)] = true;
                count += 4;
            }
        }
    });
    keepFaces(faces, removed);
    return count;
}

} // namespace

ManifoldRepair repairNonManifold(Mesh& mesh)
{
    ManifoldRepair report;
    const int duplicates = removeDuplicateFaces(mesh.faces);
    const std::vector<Vector3i> unsplit = mesh.faces;
    const size_t vertexCount = mesh.vertices.size();
    std::vector<int> origin;
    splitFans(mesh, report, origin);
    std::vector<uint64_t> crowded = crowdedEdges(mesh.faces, origin);
    int tetrahedra = 0;
    if (!crowded.empty()) {
        // Where a closed tetrahedron lies within the sheets around an edge, no pairing separates
        // them; without it the pairs come apart.
        mesh.faces = unsplit;
        mesh.vertices.resize(vertexCount);
        tetrahedra = removeClosedTetrahedra(mesh.faces, crowded);
        report = ManifoldRepair();
        splitFans(mesh, report, origin);
        crowded = crowdedEdges(mesh.faces, origin);
    }
    report.removedFaces = duplicates + tetrahedra;
    report.remainingEdges = int(crowded.size());
    dropUnusedVertices(mesh);
    return report;
}

} // namespace Quendrix
