/*
 * Splits a mesh into connected charts of similar facing and records which charts meet at each
 * vertex. Faces are classified by normal direction and joined into connected regions by
 * union-find; regions then merge by mean normal, and small leftovers are folded into neighbours.
 * The chart number lives in a face property that every stage reads and rewrites, and it is
 * renumbered densely whenever it next serves as an array index. The vertex lists are derived from
 * the final numbers, so they must be rebuilt after each segmentation, before the atlas code looks
 * up corners through them.
 */
#include "mesh/chartsegmentation.h"

#include "core/logging.h"
#include "core/progress.h"
#include "core/timer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

namespace Quendrix {

namespace {

// The class property exists only while segmentMesh runs. The other two stay on the mesh and are
// looked up by the same strings in the packing code.
const char* const kClassProperty = "classification_property";
const char* const kChartProperty = "faceSubMeshIndex";
const char* const kVertexChartsProperty = "vertexSubMeshIndices";

/// Faces with fewer faces than this are folded into a neighbour.
const int kSmallRegionFaces = 10;

// An existing property is returned with its old values, so callers have to reset it before relying
// on its contents.
template <typename Handle> Handle findOrAddProperty(TriMesh& mesh, const char* name)
{
    Handle handle;
    if (!mesh.get_property_handle(handle, name))
        mesh.add_property(handle, name);
    return handle;
}

/// Faces across the edges of face, boundary edges skipped, starting at the face's own halfedge.
template <typename Visit> void forNeighbourFaces(const TriMesh& mesh, TriMesh::FaceHandle face, Visit visit)
{
    TriMesh::HalfedgeHandle start = mesh.halfedge_handle(face);
    TriMesh::HalfedgeHandle h = start;
    do {
        // A neighbour that shares several edges with the face is visited once per edge, so
        // visitors must tolerate repeats.
        TriMesh::FaceHandle other = mesh.face_handle(mesh.opposite_halfedge_handle(h));
        if (other.is_valid() && !mesh.status(other).deleted())
            visit(other);
        h = mesh.next_halfedge_handle(h);
    } while (h != start);
}

bool hasNan(const OpenMesh::Vec3f& v)
{
    return std::isnan(v[0]) || std::isnan(v[1]) || std::isnan(v[2]);
}

OpenMesh::Vec3f normalisedOrZero(const OpenMesh::Vec3f& v)
{
    // A zero vector divides to not-a-number and comes back as zero. As a mean normal, zero has dot
    // product 0 with everything and so never passes the merge threshold.
    OpenMesh::Vec3f n = v / v.norm();
    return hasNan(n) ? OpenMesh::Vec3f(0, 0, 0) : n;
}

// The first loop finds the root, the second points every entry on the path straight at it. For 3
// -> 2 -> 1, the call with 3 returns 1 and leaves both 3 and 2 pointing at 1.
int findRoot(std::vector<int>& parent, int x)
{
    int root = x;
    while (parent[size_t(root)] != root)
        root = parent[size_t(root)];
    while (parent[size_t(x)] != root) {
        int next = parent[size_t(x)];
        parent[size_t(x)] = root;
        x = next;
    }
    return root;
}

// A face count of 0 marks a region that has been merged away. Extreme normals start as zero
// vectors, and an entry that no normal replaces is harmless in the compatibility test, since its
// dot products are 0.
struct Region
{
    int faceCount = 0;
    OpenMesh::Vec3f meanNormal{0, 0, 0};
    std::unordered_set<int> neighbours;
    /// Entry i: normal with the smallest i-th component; entry i + 3: the largest.
    std::array<OpenMesh::Vec3f, 6> extremeNormals;

    Region() { extremeNormals.fill(OpenMesh::Vec3f(0, 0, 0)); }
};

void updateProgress(Progress* progress, int value, int maximum)
{
    if (progress)
        progress->update(value, maximum);
}

/// Connected faces of one class get one label (union-find over provisional labels).
void assignInitialLabels(TriMesh& mesh, OpenMesh::FPropHandleT<int> classes,
                         OpenMesh::FPropHandleT<int> labels)
{
    // Index is a provisional label, value its parent. Unvisited faces must carry label -1 on
    // entry, which segmentMesh ensures.
    std::vector<int> parent;
    for (TriMesh::FaceHandle f : mesh.faces()) {
        const int c = mesh.property(classes, f);
        int label = -1;
        forNeighbourFaces(mesh, f, [&](TriMesh::FaceHandle g) {
            const int other = mesh.property(labels, g);
            // Unlabelled neighbours are skipped here; the connection is made when their own turn
            // comes and they see this face.
            if (other < 0 || mesh.property(classes, g) != c)
                return;
            const int root = findRoot(parent, other);
            if (label < 0) {
                label = root;
            } else {
                const int mine = findRoot(parent, label);
                if (mine != root) {
                    // The larger root points at the smaller, so links only lead downwards and
                    // cannot form a cycle. A face touching labels 3 and 1 of its class sets
                    // parent[3] = 1 and takes label 1.
                    parent[size_t(std::max(mine, root))] = std::min(mine, root);
                    label = std::min(mine, root);
                }
            }
        });
        if (label < 0) {
            label = int(parent.size());
            parent.push_back(label);
        }
        mesh.property(labels, f) = label;
    }
    // Labels handed out early may have lost their root status since, so each is resolved once more
    // when all links are known.
    for (TriMesh::FaceHandle f : mesh.faces())
        mesh.property(labels, f) = findRoot(parent, mesh.property(labels, f));
}

bool extremesCompatible(const Region& r, const Region& s)
{
    // One pair of extreme normals more than 90 degrees apart forbids the merge; exactly
    // perpendicular pairs pass. This stops a chain of merges with similar means from curling into
    // a chart that faces opposite ways.
    for (const OpenMesh::Vec3f& p : r.extremeNormals)
        for (const OpenMesh::Vec3f& q : s.extremeNormals)
            if ((q | p) < 0.0f)
                return false;
    return true;
}

/// Merges regions into neighbours at least as large whose mean normals are close; returns the
/// final region of every region.
std::vector<int> mergeByNormals(std::vector<Region>& regions, Progress* progress)
{
    const int m = int(regions.size());
    // Union-find over merge targets: a merged region points at the region it went into.
    std::vector<int> target(static_cast<size_t>(m));
    std::iota(target.begin(), target.end(), 0);

    bool firstPass = true;
    bool merged = true;
    // Sweeps repeat because a merge changes the mean, size and neighbours of the target and may
    // open new merges. Each merge empties one region, so the loop ends.
    while (merged) {
        merged = false;
        for (int r = 0; r < m; ++r) {
            // Later passes stay silent, otherwise the reported value would jump back to 0.
            if (firstPass)
                updateProgress(progress, int(std::clamp(double(r) / m, 0.0, 1.0) * 150), 1000);
            Region& region = regions[size_t(r)];
            if (region.faceCount == 0)
                continue;
            int best = -1;
            // 0.5 is the cosine of 60 degrees, and the comparison is strict, so regions exactly 60
            // degrees apart stay separate. Among equal dot products the first one met in the set's
            // iteration order wins.
            float bestDot = 0.5f;
            for (int s : region.neighbours) {
                const Region& other = regions[size_t(s)];
                if (other.faceCount <= 0 || other.faceCount < region.faceCount)
                    continue;
                const float d = region.meanNormal | other.meanNormal;
                if (!(d > bestDot) || !extremesCompatible(region, other))
                    continue;
                best = s;
                bestDot = d;
            }
            if (best < 0)
                continue;

            Region& into = regions[size_t(best)];
            for (int i = 0; i < 3; ++i) {
                if (region.extremeNormals[size_t(i)][i] < into.extremeNormals[size_t(i)][i])
                    into.extremeNormals[size_t(i)] = region.extremeNormals[size_t(i)];
                if (region.extremeNormals[size_t(i + 3)][i] > into.extremeNormals[size_t(i + 3)][i])
                    into.extremeNormals[size_t(i + 3)] = region.extremeNormals[size_t(i + 3)];
            }
            // Weighted by face count, so this has to come before the counts change below. With 30
            // faces at (0, 0, 1) and 10 at (0.6, 0, 0.8), the sum (6, 0, 38) normalises to about
            // (0.156, 0, 0.988).
            into.meanNormal = normalisedOrZero(into.meanNormal * float(into.faceCount) +
                                               region.meanNormal * float(region.faceCount));
            target[size_t(r)] = best;
            into.faceCount += region.faceCount;
            region.faceCount = 0;
            // Hands the links of the absorbed region to its target in both directions. Without
            // this, later passes would miss borders the target has gained, or still look at the
            // emptied region.
            for (int t : region.neighbours) {
                if (t == r || t == best)
                    continue;
                Region& third = regions[size_t(t)];
                if (third.faceCount > 0)
                    into.neighbours.insert(t);
                if (third.neighbours.erase(r) > 0)
                    third.neighbours.insert(best);
            }
            region.neighbours.clear();
            into.neighbours.erase(r);
            merged = true;
        }
        firstPass = false;
    }
    // Merge targets may have been merged themselves. Resolving each entry turns a chain such as 5
    // -> 3 -> 1 into target[5] = 1, so callers can index the result directly.
    for (int r = 0; r < m; ++r)
        findRoot(target, r);
    return target;
}

/// Folds regions of fewer than ten faces into their largest neighbour, in sweeps until nothing
/// changes. Faces of each label are kept in lists, so a sweep costs the faces of the small regions.
void foldSmallRegions(TriMesh& mesh, OpenMesh::FPropHandleT<int> labels, int count, Progress* progress)
{
    // Labels index this array, so they must be dense in 0..count-1; the caller compacts them just
    // before.
    std::vector<std::vector<int>> members(static_cast<size_t>(count));
    for (TriMesh::FaceHandle f : mesh.faces())
        members[size_t(mesh.property(labels, f))].push_back(f.idx());

    std::vector<int> candidates;
    bool firstSweep = true;
    bool merged = true;
    bool smallSeen = false;
    while (merged) {
        merged = false;
        // Reset in every sweep, so after the last one, which merges nothing, it tells whether
        // small regions without any neighbour remain.
        smallSeen = false;
        for (int r = 0; r < count; ++r) {
            if (firstSweep)
                updateProgress(progress, int(double(r) / count * 150 + 150), 1000);
            std::vector<int>& faces = members[size_t(r)];
            const int size = int(faces.size());
            if (size == 0 || size >= kSmallRegionFaces)
                continue;
            smallSeen = true;
            // Lists grown by merges are out of handle order; small ones are cheap to sort.
            std::sort(faces.begin(), faces.end());
            candidates.clear();
            for (int index : faces) {
                forNeighbourFaces(mesh, mesh.face_handle(unsigned(index)), [&](TriMesh::FaceHandle g) {
                    const int label = mesh.property(labels, g);
                    if (label != r &&
                        std::find(candidates.begin(), candidates.end(), label) == candidates.end())
                        candidates.push_back(label);
                });
            }
            int best = -1;
            size_t bestCount = 0;
            for (int label : candidates) {
                // Strictly greater, so the first candidate met wins a tie; with sorted faces that
                // choice does not depend on merge history. The winner may itself be small: 4 faces
                // folded into 6 give 10, which is no longer small.
                if (members[size_t(label)].size() > bestCount) {
                    best = label;
                    bestCount = members[size_t(label)].size();
                }
            }
            if (best < 0)
                continue;
            std::vector<int>& into = members[size_t(best)];
            for (int index : faces) {
                // Labels change at once, so regions handled later in the same sweep already see
                // the merged state. best is never r, so appending does not disturb the list being
                // read.
                mesh.property(labels, mesh.face_handle(unsigned(index))) = best;
                into.push_back(index);
            }
            faces.clear();
            merged = true;
        }
        firstSweep = false;
    }
    if (smallSeen)
        LOG4CXX_WARN(getLogger(), "Segmentation unable to merge all small components");
}

} // namespace

int classifyNormal(const TriMesh::Normal& normal)
{
    // A zero-length normal divides to not-a-number and is replaced by +z below.
    const float length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    OpenMesh::Vec3f n(normal[0] / length, normal[1] / length, normal[2] / length);
    if (hasNan(n))
        n = OpenMesh::Vec3f(0, 0, 1);
    // Rounding can leave |n_z| a little above 1, where arccos has no value.
    const float theta = std::acos(std::clamp(n[2], -1.0f, 1.0f));
    const float phi = std::atan2(n[1], n[0]);
    // Dividing by pi rounded to float makes the float results for the axis directions exact
    // multiples of 45 degrees (-y must give 270, not 269.99...).
    const double toDegrees = 180.0 / double(float(M_PI));
    const double polar = std::clamp(double(theta) * toDegrees, 0.0, 180.0);
    double azimuth = std::clamp(double(phi) * toDegrees, -180.0, 180.0);
    if (azimuth < 0)
        azimuth += 360.0;
    // The clamps catch the upper ends: a polar angle of 180 would give band 4, and a tiny negative
    // azimuth plus 360 can round to 360 and give sector 8. For -y, azimuth 270 is sector 6 and
    // polar 90 is band 2, so the class is 6 + 16 = 22.
    const int a = std::clamp(int(azimuth / 45.0), 0, 7);
    const int p = std::clamp(int(polar / 45.0), 0, 3);
    return a + 8 * p;
}

int compactLabels(OpenMesh::FPropHandleT<int> labels, TriMesh& mesh)
{
    std::unordered_map<int, int> renumber;
    for (TriMesh::FaceHandle f : mesh.faces()) {
        const int label = mesh.property(labels, f);
        if (renumber.find(label) == renumber.end()) {
            // The size is read before the insertion, so numbers start at 0. Labels 7, 3, 7, 9
            // become 0, 1, 0, 2 and the result is 3.
            const int next = int(renumber.size());
            renumber.emplace(label, next);
        }
    }
    for (TriMesh::FaceHandle f : mesh.faces())
        mesh.property(labels, f) = renumber[mesh.property(labels, f)];
    return int(renumber.size());
}

int segmentMesh(TriMesh& mesh, Progress* progress)
{
    Timer timer;

    // 1: preparing
    auto classes = findOrAddProperty<OpenMesh::FPropHandleT<int>>(mesh, kClassProperty);
    auto labels = findOrAddProperty<OpenMesh::FPropHandleT<int>>(mesh, kChartProperty);
    // A property left from an earlier run still holds old labels, and assignInitialLabels would
    // take those for faces already visited.
    for (TriMesh::FaceHandle f : mesh.all_faces()) {
        mesh.property(classes, f) = -1;
        mesh.property(labels, f) = -1;
    }
    if (!mesh.has_face_normals())
        mesh.request_face_normals();
    mesh.update_face_normals();
    LOG4CXX_INFO(getLogger(), "Preparing mesh " << timer.elapsed(true) << " ms");

    // 2: classifying
    for (TriMesh::FaceHandle f : mesh.faces())
        mesh.property(classes, f) = classifyNormal(mesh.normal(f));
    LOG4CXX_INFO(getLogger(), "Face classification " << timer.elapsed(true) << " ms");

    // 3: labelling
    assignInitialLabels(mesh, classes, labels);
    LOG4CXX_INFO(getLogger(), "Initial label assignment " << timer.elapsed(true) << " ms");

    // 4: region data
    const int m = compactLabels(labels, mesh);
    std::vector<Region> regions(static_cast<size_t>(m));
    std::vector<OpenMesh::Vec3f> normalSums(size_t(m), OpenMesh::Vec3f(0, 0, 0));
    for (TriMesh::FaceHandle f : mesh.faces()) {
        const int label = mesh.property(labels, f);
        Region& region = regions[size_t(label)];
        ++region.faceCount;
        const OpenMesh::Vec3f n = mesh.normal(f);
        // One not-a-number normal would spoil the sum of its whole region, so it is left out; the
        // face still counts towards the size.
        if (!hasNan(n))
            normalSums[size_t(label)] += n;
        for (int i = 0; i < 3; ++i) {
            if (n[i] < region.extremeNormals[size_t(i)][i])
                region.extremeNormals[size_t(i)] = n;
            if (n[i] > region.extremeNormals[size_t(i + 3)][i])
                region.extremeNormals[size_t(i + 3)] = n;
        }
        // Each border is seen from both of its faces, which makes the neighbour sets symmetric, as
        // the relinking in mergeByNormals expects.
        forNeighbourFaces(mesh, f, [&](TriMesh::FaceHandle g) {
            const int other = mesh.property(labels, g);
            if (other != label)
                region.neighbours.insert(other);
        });
    }
    for (int r = 0; r < m; ++r)
        regions[size_t(r)].meanNormal = normalisedOrZero(normalSums[size_t(r)]);
    LOG4CXX_INFO(getLogger(), "Setting up merge map " << timer.elapsed(true) << " ms");

    // 5: normal merging
    const std::vector<int> target = mergeByNormals(regions, progress);
    regions.clear();
    regions.shrink_to_fit();
    LOG4CXX_INFO(getLogger(), "Normal-based merging " << timer.elapsed(true) << "ms");

    // 6: applying
    for (TriMesh::FaceHandle f : mesh.faces())
        mesh.property(labels, f) = target[size_t(mesh.property(labels, f))];
    LOG4CXX_INFO(getLogger(), "Applying changes to mesh " << timer.elapsed(true) << "ms");

    // 7: small regions
    foldSmallRegions(mesh, labels, compactLabels(labels, mesh), progress);
    const int charts = compactLabels(labels, mesh);
    LOG4CXX_INFO(getLogger(), "Merge results applied in " << timer.elapsed(true) << " ms");

    // 8: clean-up
    mesh.remove_property(classes);
    // Removes elements marked as deleted and may renumber the rest, so handles kept from before
    // the call can point at other elements.
    mesh.garbage_collection(true, true, true);
    LOG4CXX_INFO(getLogger(), "Mesh cleanup " << timer.elapsed(true) << " ms");
    return charts;
}

void buildVertexChartLists(TriMesh& mesh)
{
    OpenMesh::FPropHandleT<int> charts;
    const bool haveCharts = mesh.get_property_handle(charts, kChartProperty);
    auto lists = findOrAddProperty<OpenMesh::VPropHandleT<std::vector<int>>>(mesh, kVertexChartsProperty);
    // Clearing first lets the function be called again after a new segmentation. Without face
    // charts the property still exists afterwards, with empty lists.
    for (TriMesh::VertexHandle v : mesh.all_vertices())
        mesh.property(lists, v).clear();
    if (!haveCharts)
        return;
    for (TriMesh::VertexHandle v : mesh.vertices()) {
        std::vector<int>& list = mesh.property(lists, v);
        for (TriMesh::HalfedgeHandle h : mesh.voh_range(v)) {
            TriMesh::FaceHandle f = mesh.face_handle(h);
            // An outgoing halfedge on the boundary has no face and contributes no chart.
            if (!f.is_valid())
                continue;
            const int chart = mesh.property(charts, f);
            // Keeps each chart once per vertex, which placeChartCoordinates needs so that it
            // transforms a corner a single time.
            if (std::find(list.begin(), list.end(), chart) == list.end())
                list.push_back(chart);
        }
    }
}

TriMesh::HalfedgeHandle chartHalfedge(const TriMesh& mesh, TriMesh::VertexHandle vertex, int chart)
{
    OpenMesh::FPropHandleT<int> charts;
    if (mesh.get_property_handle(charts, kChartProperty) && vertex.is_valid() &&
        vertex.idx() < int(mesh.n_vertices())) {
        for (TriMesh::HalfedgeHandle out : mesh.voh_range(vertex)) {
            // Texture coordinates belong to the vertex a halfedge points to, so the incoming
            // partner of each outgoing halfedge is tested. The first match is returned, so
            // repeated calls reach the same corner while connectivity and chart numbers are
            // unchanged.
            TriMesh::HalfedgeHandle h = mesh.opposite_halfedge_handle(out);
            TriMesh::FaceHandle f = mesh.face_handle(h);
            if (f.is_valid() && mesh.property(charts, f) == chart)
                return h;
        }
    }
    LOG4CXX_WARN(getLogger(), "Invalid halfedge handle");
    return TriMesh::HalfedgeHandle();
}

} // namespace Quendrix
