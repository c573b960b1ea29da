#include "mesh/decimation.h"

#include "core/mesh.h"
#include "core/parallelthreads.h"
#include "mesh/meshconversion.h"
#include "mesh/trimesh.h"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "mesh/modcolor.h"
#include <OpenMesh/Tools/Decimater/DecimaterT.hh>
#include <OpenMesh/Tools/Decimater/ModNormalFlippingT.hh>
#include <OpenMesh/Tools/Decimater/ModQuadricT.hh>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace Quendrix {

namespace {

void updateNormals(TriMesh& mesh)
{
    if (!mesh.has_face_normals())
        mesh.request_face_normals();
    if (!mesh.has_vertex_normals())
        mesh.request_vertex_normals();
    mesh.update_face_normals();
    mesh.update_vertex_normals();
    if (mesh.has_halfedge_normals())
        mesh.update_halfedge_normals(0.8);
    mesh.update_vertex_normals();
}

/// Face normals only, in parallel: all the decimater's modules need.
void updateFaceNormals(TriMesh& mesh)
{
    const int n = int(mesh.n_faces());
#pragma omp parallel for num_threads(parallelThreads()) schedule(static)
    for (int i = 0; i < n; ++i) {
        const TriMesh::FaceHandle f(i);
        if (!mesh.status(f).deleted())
            mesh.set_normal(f, mesh.calc_face_normal(f));
    }
}

/// (removed vertex, kept vertex) of one collapse.
typedef std::pair<int, int> Collapse;

/// Keeps a block's decimation to collapses whose outcome is the same in the whole mesh: the locked
/// vertices are those with faces outside the block, so only collapses between two unlocked
/// vertices see their complete one-rings. A locked opposite vertex is accepted only when its
/// valence in the block already exceeds 3, since the decimater refuses collapses next to two
/// connected vertices of valence 3 and the block cannot see the whole valence. Records every
/// collapse it lets through.
template <class MeshT> class ModBlockT : public OpenMesh::Decimater::ModBaseT<MeshT>
{
  public:
    DECIMATING_MODULE(ModBlockT, MeshT, Block);

    explicit ModBlockT(MeshT& mesh) : Base(mesh, true) {}

    float collapse_priority(const CollapseInfo& ci) override
    {
        const MeshT& mesh = Base::mesh();
        if (mesh.status(ci.v0).locked() || mesh.status(ci.v1).locked())
            return float(Base::ILLEGAL_COLLAPSE);
        for (const auto& v : {ci.vl, ci.vr})
            if (v.is_valid() && mesh.status(v).locked() && mesh.valence(v) <= 3)
                return float(Base::ILLEGAL_COLLAPSE);
        return float(Base::LEGAL_COLLAPSE);
    }

    void postprocess_collapse(const CollapseInfo& ci) override
    {
        collapses.emplace_back(ci.v0.idx(), ci.v1.idx());
    }

    std::vector<Collapse> collapses;
};

/// Lets every collapse through and selects the kept vertex and its new one-ring, so that a
/// decimation of the selected vertices only re-examines everything the collapse changed, as a
/// decimation of all vertices would.
template <class MeshT> class ModSelectRingT : public OpenMesh::Decimater::ModBaseT<MeshT>
{
  public:
    DECIMATING_MODULE(ModSelectRingT, MeshT, SelectRing);

    explicit ModSelectRingT(MeshT& mesh) : Base(mesh, true) {}

    float collapse_priority(const CollapseInfo&) override { return float(Base::LEGAL_COLLAPSE); }

    void postprocess_collapse(const CollapseInfo& ci) override
    {
        MeshT& mesh = Base::mesh();
        mesh.status(ci.v1).set_selected(true);
        for (auto v : mesh.vv_range(ci.v1))
            mesh.status(v).set_selected(true);
    }
};

struct Limits
{
    int colorThreshold;
    double minSqrDistance;
    double maxSqrDistance;
};

enum class Pass {
    Whole,    ///< every vertex
    Block,    ///< a block's copy, recording its collapses
    Selected, ///< the selected vertices and whatever their collapses touch
};

/// OpenMesh's decimater with the quadric, normal-flipping and colour modules, run until no legal
/// collapse remains. A block pass appends its collapses to collapses.
size_t runDecimater(TriMesh& mesh, const Limits& limits, Pass pass,
                    std::vector<Collapse>* collapses = nullptr)
{
    typedef OpenMesh::Decimater::DecimaterT<TriMesh> Decimater;
    Decimater decimater(mesh);

    ModBlockT<TriMesh>::Handle block;
    ModSelectRingT<TriMesh>::Handle selectRing;
    OpenMesh::Decimater::ModQuadricT<TriMesh>::Handle quadric;
    OpenMesh::Decimater::ModNormalFlippingT<TriMesh>::Handle normalFlipping;
    OpenMesh::Decimater::ModColorT<TriMesh>::Handle color;
    // The cheap block test goes first: binary modules are asked in order.
    if (pass == Pass::Block)
        decimater.add(block);
    decimater.add(quadric);
    decimater.add(normalFlipping);
    decimater.add(color);
    if (pass == Pass::Selected)
        decimater.add(selectRing);

    OpenMesh::Decimater::ModColorT<TriMesh>& colorModule = decimater.module(color);
    colorModule.colorThreshold = limits.colorThreshold;
    colorModule.minSqrDistance = limits.minSqrDistance;
    colorModule.maxSqrDistance = limits.maxSqrDistance;

    size_t done = 0;
    if (decimater.initialize())
        done = decimater.decimate_to_faces(0, 1, pass == Pass::Selected);
    if (pass == Pass::Block)
        *collapses = std::move(decimater.module(block).collapses);
    return done;
}

/// The faces reordered so that every block is one range of them; blocks come from halving the
/// faces at the median centroid along the longest side of their box until at most blockFaces
/// remain in each.
struct Blocks
{
    std::vector<int> faces;
    std::vector<std::pair<size_t, size_t>> ranges;
};

Blocks splitIntoBlocks(const TriMesh& mesh, size_t blockFaces)
{
    Blocks blocks;
    blocks.faces.reserve(mesh.n_faces());
    for (auto f : mesh.faces())
        blocks.faces.push_back(f.idx());
    std::vector<OpenMesh::Vec3f> centroids(mesh.n_faces());
    const int n = int(blocks.faces.size());
#pragma omp parallel for num_threads(parallelThreads()) schedule(static)
    for (int i = 0; i < n; ++i) {
        const TriMesh::FaceHandle f(blocks.faces[size_t(i)]);
        OpenMesh::Vec3f sum(0, 0, 0);
        for (auto v : mesh.fv_range(f))
            sum += mesh.point(v);
        centroids[size_t(f.idx())] = sum / 3.0f;
    }

    std::vector<std::pair<size_t, size_t>> pending{{0, blocks.faces.size()}};
    while (!pending.empty()) {
        const std::pair<size_t, size_t> range = pending.back();
        pending.pop_back();
        if (range.second - range.first <= blockFaces) {
            blocks.ranges.push_back(range);
            continue;
        }
        OpenMesh::Vec3f low = centroids[size_t(blocks.faces[range.first])], high = low;
        for (size_t i = range.first; i < range.second; ++i) {
            low.minimize(centroids[size_t(blocks.faces[i])]);
            high.maximize(centroids[size_t(blocks.faces[i])]);
        }
        const OpenMesh::Vec3f extent = high - low;
        int axis = extent[1] > extent[0] ? 1 : 0;
        if (extent[2] > extent[axis])
            axis = 2;
        const size_t middle = range.first + (range.second - range.first) / 2;
        std::nth_element(blocks.faces.begin() + std::ptrdiff_t(range.first),
                         blocks.faces.begin() + std::ptrdiff_t(middle),
                         blocks.faces.begin() + std::ptrdiff_t(range.second), [&](int a, int b) {
                             const float ca = centroids[size_t(a)][axis], cb = centroids[size_t(b)][axis];
                             return ca < cb || (ca == cb && a < b);
                         });
        pending.emplace_back(middle, range.second);
        pending.emplace_back(range.first, middle);
    }
    return blocks;
}

/// Decimates the faces of one block on a copy of its own; vertices that also belong to faces of
/// other blocks (owner differs from block) stay locked. Returns the collapses in whole-mesh
/// vertex numbers, in the order they were done; adds vertices that had to be locked because a
/// face of theirs could not be copied to incomplete.
std::vector<Collapse> decimateBlock(const TriMesh& mesh, const int* faces, size_t count, int block,
                                    const std::vector<int>& owner, const Limits& limits,
                                    std::vector<int>& incomplete)
{
    std::vector<int> vertices;
    vertices.reserve(count * 3);
    for (size_t i = 0; i < count; ++i)
        for (auto v : mesh.fv_range(TriMesh::FaceHandle(faces[i])))
            vertices.push_back(v.idx());
    std::sort(vertices.begin(), vertices.end());
    vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
    const auto local = [&](int v) {
        return TriMesh::VertexHandle(
            int(std::lower_bound(vertices.begin(), vertices.end(), v) - vertices.begin()));
    };

    TriMesh part;
    const bool colored = mesh.has_vertex_colors();
    if (colored)
        part.request_vertex_colors();
    part.request_face_normals();
    part.reserve(vertices.size(), vertices.size() + count, count);
    for (int v : vertices) {
        const TriMesh::VertexHandle global(v);
        const TriMesh::VertexHandle h = part.add_vertex(mesh.point(global));
        if (colored)
            part.set_color(h, mesh.color(global));
        const auto& status = mesh.status(global);
        if (owner[size_t(v)] != block || status.locked() || status.feature())
            part.status(h).set_locked(true);
    }
    for (size_t i = 0; i < count; ++i) {
        const TriMesh::FaceHandle f(faces[i]);
        std::array<TriMesh::VertexHandle, 3> corners;
        int k = 0;
        for (auto v : mesh.fv_range(f))
            corners[size_t(k++)] = local(v.idx());
        const TriMesh::FaceHandle added = part.add_face(corners[0], corners[1], corners[2]);
        if (added.is_valid()) {
            part.set_normal(added, mesh.normal(f));
        } else {
            // Their one-rings are incomplete here.
            for (auto v : corners) {
                part.status(v).set_locked(true);
                incomplete.push_back(vertices[size_t(v.idx())]);
            }
        }
    }

    std::vector<Collapse> collapses;
    runDecimater(part, limits, Pass::Block, &collapses);
    for (Collapse& c : collapses)
        c = Collapse(vertices[size_t(c.first)], vertices[size_t(c.second)]);
    return collapses;
}

/// Decimates the blocks in parallel and replays their collapses on mesh; returns how many. Sets
/// frontier on the vertices that were locked in a block.
size_t decimateBlocks(TriMesh& mesh, size_t blockFaces, const Limits& limits,
                      OpenMesh::VPropHandleT<bool> frontier, int* blockCount)
{
    const Blocks blocks = splitIntoBlocks(mesh, blockFaces);
    const int n = int(blocks.ranges.size());
    *blockCount = n;

    // Owning block of each vertex, -2 for vertices shared between blocks.
    std::vector<int> owner(mesh.n_vertices(), -1);
    for (int b = 0; b < n; ++b) {
        for (size_t i = blocks.ranges[size_t(b)].first; i < blocks.ranges[size_t(b)].second; ++i) {
            for (auto v : mesh.fv_range(TriMesh::FaceHandle(blocks.faces[i]))) {
                int& o = owner[size_t(v.idx())];
                o = o == -1 || o == b ? b : -2;
            }
        }
    }

    std::vector<std::vector<Collapse>> collapses(static_cast<size_t>(n));
    std::vector<std::vector<int>> incomplete(static_cast<size_t>(n));
    bool outOfMemory = false;
#pragma omp parallel for num_threads(parallelThreads()) schedule(dynamic, 1)
    for (int b = 0; b < n; ++b) {
        try {
            const std::pair<size_t, size_t>& range = blocks.ranges[size_t(b)];
            collapses[size_t(b)] =
                decimateBlock(mesh, blocks.faces.data() + range.first, range.second - range.first, b, owner,
                              limits, incomplete[size_t(b)]);
        } catch (const std::bad_alloc&) {
#pragma omp atomic write
            outOfMemory = true;
        }
    }
    if (outOfMemory)
        throw std::bad_alloc();

    for (auto v : mesh.vertices()) {
        const auto& status = mesh.status(v);
        mesh.property(frontier, v) = owner[size_t(v.idx())] == -2 || status.locked() || status.feature();
    }
    for (const std::vector<int>& vertices : incomplete)
        for (int v : vertices)
            mesh.property(frontier, TriMesh::VertexHandle(v)) = true;

    // Blocks change disjoint sets of faces, and a collapse's legality depends only on faces of its
    // own block, so each is as legal here as it was in the block, in any order of blocks.
    size_t done = 0;
    for (const std::vector<Collapse>& sequence : collapses) {
        for (const Collapse& c : sequence) {
            const TriMesh::HalfedgeHandle h =
                mesh.find_halfedge(TriMesh::VertexHandle(c.first), TriMesh::VertexHandle(c.second));
            if (!h.is_valid())
                break;
            mesh.collapse(h);
            ++done;
        }
    }
    return done;
}

} // namespace

TriMesh* decimateTriMesh(TriMesh* mesh, double minEdge, double maxEdge, bool preserveColors)
{
    return decimateTriMesh(mesh, minEdge, maxEdge, preserveColors, decimationBlockFaces);
}

TriMesh* decimateTriMesh(TriMesh* mesh, double minEdge, double maxEdge, bool preserveColors,
                         size_t blockFaces, DecimationCounts* counts)
{
    if (!mesh)
        return nullptr;
    const int r = int(minEdge + 0.5);
    const int s = int(maxEdge + 0.5);
    const Limits limits{int((preserveColors ? 0.05 : 2.0) * 255 + 0.5), double(r) * r, double(s) * s};
    DecimationCounts done;

    updateNormals(*mesh);
    if (blockFaces > 0 && mesh->n_faces() > blockFaces) {
        OpenMesh::VPropHandleT<bool> frontier;
        mesh->add_property(frontier);
        done.blockCollapses = decimateBlocks(*mesh, blockFaces, limits, frontier, &done.blocks);
        mesh->garbage_collection(true, true, true);
        updateFaceNormals(*mesh);

        // The blocks' decimations ran until nothing was left to collapse but next to their locked
        // vertices. So only those and their one-rings are examined again, then whatever the
        // collapses there change. The caller's selection is kept aside.
        std::vector<bool> selected(mesh->n_vertices());
        for (auto v : mesh->vertices()) {
            selected[size_t(v.idx())] = mesh->status(v).selected();
            mesh->status(v).set_selected(false);
        }
        for (auto v : mesh->vertices()) {
            if (!mesh->property(frontier, v))
                continue;
            mesh->status(v).set_selected(true);
            for (auto w : mesh->vv_range(v))
                mesh->status(w).set_selected(true);
        }
        mesh->remove_property(frontier);
        done.wholeCollapses = runDecimater(*mesh, limits, Pass::Selected);
        for (auto v : mesh->vertices())
            mesh->status(v).set_selected(selected[size_t(v.idx())]);
    } else {
        done.wholeCollapses = runDecimater(*mesh, limits, Pass::Whole);
    }
    mesh->garbage_collection(true, true, true);
    updateNormals(*mesh);
    if (counts)
        *counts = done;
    return mesh;
}

Mesh* decimateMeshTask(const Mesh* mesh, double minEdge, double maxEdge, bool preserveColors)
{
    if (!mesh)
        return nullptr;
    try {
        std::unique_ptr<TriMesh> tri(meshToTriMesh(mesh));
        if (!tri)
            return nullptr;
        decimateTriMesh(tri.get(), minEdge, maxEdge, preserveColors);
        return triMeshToMesh(tri.get());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace Quendrix
