// Vertex welding and the colour fill of the plain mesh record.

#include "core/logging.h"
#include "core/mesh.h"
#include "core/parallelthreads.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

namespace Quendrix {

namespace {

constexpr int kBucketCount = 65521; // a prime, so that regular coordinate sums spread

/// Largest magnitude a 64-bit key takes; anything beyond (or not finite) is clamped, which
/// only puts vertices into a common bucket and never changes which positions match.
constexpr double kKeyLimit = 9.0e18;

std::int64_t clampedKey(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= kKeyLimit)
        return static_cast<std::int64_t>(kKeyLimit);
    if (value <= -kKeyLimit)
        return -static_cast<std::int64_t>(kKeyLimit);
    return static_cast<std::int64_t>(value);
}

int bucketOf(const Eigen::Vector3d& p)
{
    // 64 bits: millimetre sums far beyond the 16-bit range of a 32-bit key stay exact.
    const std::int64_t key = clampedKey(std::floor((p.x() + p.y() + p.z()) * 65535.0 + 0.5));
    return static_cast<int>((key < 0 ? -key : key) % kBucketCount);
}

bool hasNaN(const Eigen::Vector3d& p)
{
    return std::isnan(p.x()) || std::isnan(p.y()) || std::isnan(p.z());
}

bool lexicographicLess(const Eigen::Vector3d& a, const Eigen::Vector3d& b)
{
    if (a.x() != b.x())
        return a.x() < b.x();
    if (a.y() != b.y())
        return a.y() < b.y();
    return a.z() < b.z();
}

/// Attribute arrays that follow the vertices through a weld.
struct WeldedAttribute
{
    std::vector<Eigen::Vector3d>* values;
    std::vector<Eigen::Vector3i>* indices;
};

std::vector<WeldedAttribute> weldedAttributes(Mesh& mesh)
{
    std::vector<WeldedAttribute> result;
    const WeldedAttribute all[] = {{&mesh.normals, &mesh.normalIndices},
                                   {&mesh.texCoords, &mesh.texCoordIndices},
                                   {&mesh.colors, &mesh.colorIndices}};
    // Per-corner arrays (one entry per face corner, as texture atlases make them) are not
    // vertex data: their own index triples stay valid.
    for (const WeldedAttribute& a : all) {
        if (!a.values->empty() && !a.indices->empty() && a.values->size() == mesh.vertices.size())
            result.push_back(a);
    }
    return result;
}

bool indicesInRange(const std::vector<Eigen::Vector3i>& triples, size_t count)
{
    for (const Eigen::Vector3i& t : triples) {
        for (int k = 0; k < 3; ++k) {
            if (t[k] < 0 || size_t(t[k]) >= count)
                return false;
        }
    }
    return true;
}

/// True when the faces and every taking-part index array only address existing vertices;
/// logs why a weld is skipped otherwise.
bool canWeld(const Mesh& mesh, const std::vector<WeldedAttribute>& attributes)
{
    bool ok = indicesInRange(mesh.faces, mesh.vertices.size());
    for (const WeldedAttribute& a : attributes)
        ok = ok && indicesInRange(*a.indices, mesh.vertices.size());
    if (!ok)
        LOG4CXX_WARN(getLogger(), "Vertex welding skipped: the mesh has vertex indices out of range");
    return ok;
}

/// Moves every vertex (and every taking-part attribute entry) to newIndex, remaps the index
/// triples and drops the faces that collapsed.
void applyWeld(Mesh& mesh, const std::vector<WeldedAttribute>& attributes, const std::vector<int>& newIndex,
               int count)
{
    auto compact = [&](std::vector<Eigen::Vector3d>& values) {
        std::vector<Eigen::Vector3d> merged(size_t(count), Eigen::Vector3d::Zero());
        // Ascending, so the highest old index of a merged group wins.
        for (size_t i = 0; i < values.size(); ++i)
            merged[size_t(newIndex[i])] = values[i];
        values.swap(merged);
    };
    auto remap = [&](std::vector<Eigen::Vector3i>& triples) {
        const long long n = static_cast<long long>(triples.size());
#pragma omp parallel for num_threads(parallelThreads()) schedule(static)
        for (long long f = 0; f < n; ++f) {
            Eigen::Vector3i& t = triples[size_t(f)];
            t = Eigen::Vector3i(newIndex[size_t(t[0])], newIndex[size_t(t[1])], newIndex[size_t(t[2])]);
        }
    };

    compact(mesh.vertices);
    remap(mesh.faces);
    for (const WeldedAttribute& a : attributes) {
        compact(*a.values);
        remap(*a.indices);
    }
    mesh.removeDegenerateFaces();
}

} // namespace

void Mesh::mergeDuplicateVertices()
{
    const std::vector<WeldedAttribute> attributes = weldedAttributes(*this);
    if (vertices.empty() || !canWeld(*this, attributes))
        return;
    const size_t n = vertices.size();

    // Buckets as one array: every vertex index, in order, under its bucket.
    std::vector<int> bucket(n);
    std::vector<size_t> bucketStart(kBucketCount + 1, 0);
    for (size_t i = 0; i < n; ++i) {
        bucket[i] = bucketOf(vertices[i]);
        ++bucketStart[size_t(bucket[i]) + 1];
    }
    std::partial_sum(bucketStart.begin(), bucketStart.end(), bucketStart.begin());
    std::vector<int> entries(n);
    {
        std::vector<size_t> fill(bucketStart.begin(), bucketStart.end() - 1);
        for (size_t i = 0; i < n; ++i)
            entries[fill[size_t(bucket[i])]++] = static_cast<int>(i);
    }

    // Within a bucket the first entry's position is numbered first, then repeatedly the
    // position of the last entry not yet numbered: the order of a seed-and-sweep pass, found
    // by sorting so that a bucket full of distinct positions costs m log m, not m squared.
    std::vector<int> newIndex(n, -1);
    int count = 0;
    struct Group
    {
        size_t last;  // position of its last member within the bucket
        size_t first; // position of its first member
    };
    std::vector<size_t> order;
    std::vector<size_t> groupOf;
    std::vector<Group> groups;
    for (int b = 0; b < kBucketCount; ++b) {
        const size_t begin = bucketStart[size_t(b)];
        const size_t m = bucketStart[size_t(b) + 1] - begin;
        if (m == 0)
            continue;
        const int* members = &entries[begin];
        order.resize(m);
        std::iota(order.begin(), order.end(), size_t(0));
        // Positions with a NaN never equal anything: each stays a group of its own, sorted last.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t c) {
            const Eigen::Vector3d& pa = vertices[size_t(members[a])];
            const Eigen::Vector3d& pc = vertices[size_t(members[c])];
            const bool na = hasNaN(pa);
            const bool nc = hasNaN(pc);
            if (na || nc)
                return !na && nc;
            return lexicographicLess(pa, pc);
        });
        groupOf.assign(m, 0);
        groups.clear();
        for (size_t k = 0; k < m; ++k) {
            const Eigen::Vector3d& p = vertices[size_t(members[order[k]])];
            const bool startsGroup = k == 0 || hasNaN(p) || p != vertices[size_t(members[order[k - 1]])];
            if (startsGroup)
                groups.push_back({order[k], order[k]});
            Group& g = groups.back();
            g.first = std::min(g.first, order[k]);
            g.last = std::max(g.last, order[k]);
            groupOf[order[k]] = groups.size() - 1;
        }
        const size_t seedGroup = groupOf[0];
        std::vector<size_t> groupNumber(groups.size());
        std::vector<size_t> rest;
        rest.reserve(groups.size());
        for (size_t g = 0; g < groups.size(); ++g) {
            if (g != seedGroup)
                rest.push_back(g);
        }
        std::sort(rest.begin(), rest.end(),
                  [&](size_t a, size_t c) { return groups[a].last > groups[c].last; });
        groupNumber[seedGroup] = size_t(count);
        for (size_t k = 0; k < rest.size(); ++k)
            groupNumber[rest[k]] = size_t(count) + 1 + k;
        for (size_t k = 0; k < m; ++k)
            newIndex[size_t(members[k])] = static_cast<int>(groupNumber[groupOf[k]]);
        count += static_cast<int>(groups.size());
    }

    applyWeld(*this, attributes, newIndex, count);
}

void Mesh::mergeCloseVertices(double tolerance)
{
    if (tolerance == 0.0) {
        mergeDuplicateVertices();
        return;
    }
    const std::vector<WeldedAttribute> attributes = weldedAttributes(*this);
    if (vertices.empty() || !canWeld(*this, attributes))
        return;
    if (!(tolerance > 0.0) || !std::isfinite(tolerance)) {
        LOG4CXX_WARN(getLogger(),
                     "Vertex welding skipped: tolerance " << tolerance << " is not a positive number");
        return;
    }
    const size_t n = vertices.size();
    const double cellSize = std::max(0.1, 3.0 * tolerance);
    const double squaredTolerance = tolerance * tolerance;

    // Grid cells of size R >= 3t per axis: vertices within t of each other lie in neighbouring
    // cells, and a surface along any plane spreads over many cells.
    using Cell = std::array<std::int64_t, 3>;
    auto cellOf = [&](const Eigen::Vector3d& p) {
        return Cell{clampedKey(std::floor(p.x() / cellSize)), clampedKey(std::floor(p.y() / cellSize)),
                    clampedKey(std::floor(p.z() / cellSize))};
    };
    std::vector<std::pair<Cell, int>> sorted(n);
    for (size_t i = 0; i < n; ++i)
        sorted[i] = {cellOf(vertices[i]), static_cast<int>(i)};
    std::sort(sorted.begin(), sorted.end());

    std::vector<int> newIndex(n, -1);
    int count = 0;
    for (size_t i = 0; i < n; ++i) {
        if (newIndex[i] != -1)
            continue;
        newIndex[i] = count;
        const Eigen::Vector3d& p = vertices[i];
        const Cell c = cellOf(p);
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                for (std::int64_t dz = -1; dz <= 1; ++dz) {
                    const Cell neighbour{c[0] + dx, c[1] + dy, c[2] + dz};
                    auto it = std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(neighbour, -1));
                    for (; it != sorted.end() && it->first == neighbour; ++it) {
                        const size_t j = size_t(it->second);
                        // Also takes over a j that an earlier vertex claimed: both lie within t.
                        if (j != i && (vertices[j] - p).squaredNorm() <= squaredTolerance)
                            newIndex[j] = count;
                    }
                }
            }
        }
        ++count;
    }

    applyWeld(*this, attributes, newIndex, count);
}

void Mesh::fillUnsetColors()
{
    if (colors.empty() || colorIndices.empty())
        return;
    if (colors.size() != vertices.size()) {
        LOG4CXX_WARN(getLogger(), "Colour fill skipped: " << colors.size() << " colours for "
                                                          << vertices.size() << " vertices");
        return;
    }
    const size_t n = colors.size();
    const Eigen::Vector3d unsetColor(-1.0, -1.0, -1.0);
    std::vector<char> unset(n, 0);
    std::vector<int> pending;
    for (size_t i = 0; i < n; ++i) {
        if (colors[i] == unsetColor) {
            unset[i] = 1;
            pending.push_back(static_cast<int>(i));
        }
    }
    if (pending.empty())
        return;

    std::vector<std::vector<int>> neighbours(n);
    for (const Eigen::Vector3i& t : colorIndices) {
        if ((t.array() < 0).any() || (t.array() >= static_cast<int>(n)).any())
            continue;
        for (int k = 0; k < 3; ++k) {
            if (unset[size_t(t[k])]) {
                neighbours[size_t(t[k])].push_back(t[(k + 1) % 3]);
                neighbours[size_t(t[k])].push_back(t[(k + 2) % 3]);
            }
        }
    }
    for (int e : pending) {
        std::vector<int>& list = neighbours[size_t(e)];
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }

    std::vector<std::pair<int, Eigen::Vector3d>> recorded;
    for (;;) {
        recorded.clear();
        for (int e : pending) {
            Eigen::Vector3d sum = Eigen::Vector3d::Zero();
            Eigen::Vector3d coincidentSum = Eigen::Vector3d::Zero();
            double weightSum = 0.0;
            int contributors = 0;
            int coincident = 0;
            for (int j : neighbours[size_t(e)]) {
                if (unset[size_t(j)])
                    continue;
                const double distance = (vertices[size_t(j)] - vertices[size_t(e)]).norm();
                ++contributors;
                if (std::isinf(1.0 / distance)) {
                    // An infinite weight: a neighbour at the very position gives its colour.
                    coincidentSum += colors[size_t(j)];
                    ++coincident;
                } else {
                    sum += colors[size_t(j)] / distance;
                    weightSum += 1.0 / distance;
                }
            }
            if (contributors < 2)
                continue;
            if (coincident > 0)
                recorded.emplace_back(e, coincidentSum / coincident);
            else if (weightSum > 0.0 && std::isfinite(weightSum))
                recorded.emplace_back(e, sum / weightSum);
        }
        if (recorded.empty())
            break;
        // Colours written in this pass count only from the next pass on.
        for (const auto& r : recorded) {
            colors[size_t(r.first)] = r.second;
            unset[size_t(r.first)] = 0;
        }
        pending.erase(
            std::remove_if(pending.begin(), pending.end(), [&](int e) { return !unset[size_t(e)]; }),
            pending.end());
    }
}

} // namespace Quendrix
