/*
 * Splits a triangle mesh into pieces joined across shared edges and uses their areas to delete
 * pieces or to colour a preview; a separate test tells whether the surface is closed. Labelling is
 * one pass over the faces with a union-find table, followed by a pass that flattens the table and
 * gathers the totals at each representative. Callers look up a face's area through its raw label
 * and then through the parent table, and they remove the label property themselves once they are
 * done.
 */
#include "mesh/components.h"

#include "core/logging.h"
#include "core/mesh.h"
#include "core/parallelthreads.h"
#include "mesh/meshconversion.h"

#include <algorithm>
#include <memory>

namespace Quendrix {

namespace {

/// Representative of label (the smallest label of its set), halving the path on the way.
int findRoot(std::vector<int>& parent, int label)
{
    // Every label visited is pointed at its grandparent, which shortens later searches. For the
    // chain 4 -> 3 -> 2 -> 1, looking up 4 sets parent[4] = 2 and then returns 1.
    while (parent[label] != label) {
        parent[label] = parent[parent[label]];
        label = parent[label];
    }
    return label;
}

/// Area of every face slot: half the cross product of the edges from the first corner, in float.
std::vector<float> faceAreas(const TriMesh& mesh)
{
    const int count = int(mesh.n_faces());
    std::vector<float> areas(size_t(count), 0.0f);
#pragma omp parallel for num_threads(parallelThreads()) schedule(static)
    // Deleted faces are measured as well, so the result can be indexed by any face handle. Each
    // iteration writes only its own slot.
    for (int f = 0; f < count; ++f) {
        const TriMesh::FaceHandle fh(f);
        const TriMesh::HalfedgeHandle h0 = mesh.halfedge_handle(fh);
        const TriMesh::HalfedgeHandle h1 = mesh.next_halfedge_handle(h0);
        const TriMesh::HalfedgeHandle h2 = mesh.next_halfedge_handle(h1);
        const OpenMesh::Vec3f& p0 = mesh.point(mesh.to_vertex_handle(h0));
        const OpenMesh::Vec3f& p1 = mesh.point(mesh.to_vertex_handle(h1));
        const OpenMesh::Vec3f& p2 = mesh.point(mesh.to_vertex_handle(h2));
        areas[size_t(f)] = 0.5f * OpenMesh::cross(p1 - p0, p2 - p0).norm();
    }
    return areas;
}

} // namespace

OpenMesh::FPropHandleT<int> labelComponents(TriMesh* mesh, std::vector<int>& parent,
                                            std::vector<int>& faceCounts, std::vector<float>& areas)
{
    // Entry 0 belongs to no piece, so that h = 0 below can mean that no labelled neighbour has
    // been found yet.
    parent.assign(1, 0);
    faceCounts.assign(1, 0);
    areas.assign(1, 0.0f);
    OpenMesh::FPropHandleT<int> labels;
    mesh->add_property(labels);

    const std::vector<float> faceArea = faceAreas(*mesh);
    // Sets are merged under their smallest label, so a root always equals the flat table's
    // entry of the one-pass scheme, without rewriting the table at every merge.
    const int faceCount = int(mesh->n_faces());
    for (int f = 0; f < faceCount; ++f) {
        const TriMesh::FaceHandle fh(f);
        int h = 0;
        TriMesh::HalfedgeHandle heh = mesh->halfedge_handle(fh);
        for (int e = 0; e < 3; ++e, heh = mesh->next_halfedge_handle(heh)) {
            const TriMesh::FaceHandle neighbour = mesh->opposite_face_handle(heh);
            // Neighbours with a higher index are not labelled yet.
            if (!neighbour.is_valid() || neighbour.idx() >= f)
                continue;
            const int t = findRoot(parent, mesh->property(labels, neighbour));
            if (h == 0) {
                h = t;
            } else if (t != h) {
                // The face joins two sets. With h = 3 and t = 1, parent[3] becomes 1 and h
                // continues as 1. The totals gathered under 3 stay there until the final pass
                // moves them.
                const int u = std::min(h, t);
                parent[size_t(std::max(h, t))] = u;
                h = u;
            }
        }
        if (h == 0) {
            h = int(parent.size());
            parent.push_back(h);
            faceCounts.push_back(0);
            areas.push_back(0.0f);
        }
        faceCounts[size_t(h)] += 1;
        areas[size_t(h)] += faceArea[size_t(f)];
        mesh->property(labels, fh) = h;
    }

    for (size_t k = 1; k < parent.size(); ++k)
        parent[k] = parent[size_t(parent[k])]; // roots are smaller, so already final
    // The table is flat by now, so one addition brings each total to its representative. With
    // parent {0, 1, 1}, areas {0, 5, 3} become {0, 8, 0}.
    for (size_t k = parent.size(); k-- > 0;) {
        const size_t r = size_t(parent[k]);
        if (r != k) {
            faceCounts[r] += faceCounts[k];
            areas[r] += areas[k];
            faceCounts[k] = 0;
            areas[k] = 0.0f;
        }
    }
    return labels;
}

TriMesh* cleanTriMesh(TriMesh* mesh, float minArea, float maxArea)
{
    if (!mesh)
        return nullptr;
    std::vector<int> parent;
    std::vector<int> faceCounts;
    std::vector<float> areas;
    OpenMesh::FPropHandleT<int> labels = labelComponents(mesh, parent, faceCounts, areas);
    for (TriMesh::FaceIter it = mesh->faces_begin(); it != mesh->faces_end(); ++it) {
        // The property holds the raw label, whose own total is 0 if it was merged; only the
        // representative's entry has the area of the piece.
        const float area = areas[size_t(parent[size_t(mesh->property(labels, *it))])];
        // delete_face only marks the face and, through its second argument, vertices left
        // isolated. Handles and labels therefore stay valid until garbage_collection compacts the
        // mesh.
        if ((area <= minArea || area > maxArea) && !mesh->status(*it).deleted())
            mesh->delete_face(*it, true);
    }
    mesh->remove_property(labels);
    mesh->garbage_collection(true, true, true);
    return mesh;
}

Mesh* cleanMeshTask(const Mesh* mesh, float minArea, float maxArea)
{
    if (!mesh)
        return nullptr;
    // The work is done on a converted copy, which is freed on return; the caller owns the
    // resulting Mesh.
    std::unique_ptr<TriMesh> triMesh(meshToTriMesh(mesh));
    if (!triMesh)
        return nullptr;
    cleanTriMesh(triMesh.get(), minArea, maxArea);
    return triMeshToMesh(triMesh.get());
}

TriMesh* computeComponentSizes(TriMesh* mesh, std::vector<float>& sizes)
{
    if (!mesh)
        return nullptr;
    std::vector<int> parent;
    std::vector<int> faceCounts;
    OpenMesh::FPropHandleT<int> labels = labelComponents(mesh, parent, faceCounts, sizes);
    // The texture coordinates are not released here, because they carry the result back to the
    // caller.
    mesh->request_vertex_texcoords2D();
    // The reserved entry 0 is always present, so the range is never empty and the iterator can be
    // dereferenced.
    const float largest = *std::max_element(sizes.begin(), sizes.end());
    for (TriMesh::FaceIter it = mesh->faces_begin(); it != mesh->faces_end(); ++it) {
        const float area = sizes[size_t(parent[size_t(mesh->property(labels, *it))])];
        // Without any area (no faces, or only degenerate ones) every piece is shown as empty.
        const float relative = largest > 0.0f ? area / largest : 0.0f;
        TriMesh::HalfedgeHandle heh = mesh->halfedge_handle(*it);
        for (int k = 0; k < 3; ++k, heh = mesh->next_halfedge_handle(heh))
            mesh->set_texcoord2D(mesh->to_vertex_handle(heh), TriMesh::TexCoord2D(relative, relative));
    }
    mesh->remove_property(labels);
    // Sorting destroys the order by label, so it must wait until every face has looked up its
    // area. For example {0, 8, 0, 3} becomes {0, 3, 8}.
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return mesh;
}

bool isClosedMesh(const TriMesh* mesh)
{
    if (!mesh)
        return false;
    // Marked but not yet collected elements are ignored in both loops. A mesh without any elements
    // passes both and counts as closed.
    for (TriMesh::VertexIter it = mesh->vertices_begin(); it != mesh->vertices_end(); ++it) {
        if (!mesh->status(*it).deleted() && !mesh->is_manifold(*it)) {
            LOG4CXX_INFO(getLogger(), "Non-manifold");
            return false;
        }
    }
    for (TriMesh::HalfedgeIter it = mesh->halfedges_begin(); it != mesh->halfedges_end(); ++it) {
        if (!mesh->status(*it).deleted() && mesh->is_boundary(*it)) {
            LOG4CXX_INFO(getLogger(), "Boundary edge");
            return false;
        }
    }
    return true;
}

} // namespace Quendrix
