/*
 * Copies a triangle mesh between its indexed form and the half-edge form, in both directions. Each
 * direction moves positions first, then faces, then whichever attributes are present, and keeps
 * the vertex numbering, so one index serves for a vertex in both forms. On the way to half-edges,
 * faces that structure cannot hold are dropped, so face numbers may shift; the optional
 * triangleOfFace list records where each one went. Both functions return a new mesh that the
 * caller owns, or null for null input or exhausted memory.
 */
#include "mesh/meshconversion.h"

#include "core/mesh.h"
#include "mesh/trimesh.h"

#include <cmath>
#include <memory>
#include <new>

namespace Quendrix {

namespace {

/// Channel times 255, truncated toward zero, low byte kept (so the unset colour -1 gives 1).
unsigned char colorByte(double channel)
{
    const double scaled = channel * 255.0;
    // Converting a double outside the range of int, or a NaN, is undefined in C++, so such values
    // must leave here before the cast.
    if (!std::isfinite(scaled) || std::abs(scaled) >= 2147483648.0)
        return 0;
    // Going through unsigned makes the wrap well defined for negative values too: 1.5 scales to
    // 382.5, truncates to 382 and keeps 126.
    return static_cast<unsigned char>(static_cast<unsigned>(static_cast<int>(scaled)) & 0xffu);
}

/// Calls assign(i) once for every index of the triples that names a vertex and an attribute entry.
template <typename Assign>
void forEachUsableIndex(const std::vector<Eigen::Vector3i>& triples, size_t vertexCount,
                        size_t attributeCount, Assign assign)
{
    for (const Eigen::Vector3i& t : triples) {
        for (int k = 0; k < 3; ++k) {
            const int i = t[k];
            // The same number picks both the vertex and the attribute entry, so it must lie below
            // both counts: with 4 vertices and 6 normals, index 5 is passed over. An index shared
            // by several triangles is simply assigned again.
            if (i >= 0 && static_cast<size_t>(i) < vertexCount && static_cast<size_t>(i) < attributeCount)
                assign(i);
        }
    }
}

} // namespace

TriMesh* meshToTriMesh(const Mesh* mesh, std::vector<int>* triangleOfFace)
{
    if (!mesh)
        return nullptr;
    try {
        auto tri = std::make_unique<TriMesh>();
        const size_t vertexCount = mesh->vertices.size();

        // Position i holds the handle of vertex i. Unused vertices are added as well, which keeps
        // the numbering intact.
        std::vector<TriMesh::VertexHandle> handles;
        handles.reserve(vertexCount);
        // In a closed triangle mesh each edge borders two faces, hence 3F/2 edges: 12 faces give
        // 18. An open mesh has more, and the storage then grows.
        tri->reserve(vertexCount, 3 * mesh->faces.size() / 2, mesh->faces.size());
        for (const Eigen::Vector3d& v : mesh->vertices)
            handles.push_back(tri->add_vertex(TriMesh::Point(float(v.x()), float(v.y()), float(v.z()))));

        if (triangleOfFace)
            triangleOfFace->assign(mesh->faces.size(), -1);
        for (size_t f = 0; f < mesh->faces.size(); ++f) {
            const Eigen::Vector3i& face = mesh->faces[f];
            // This test also guards the handles lookups below, which are not range checked.
            bool usable = face[0] != face[1] && face[1] != face[2] && face[0] != face[2];
            for (int k = 0; k < 3 && usable; ++k)
                usable = face[k] >= 0 && static_cast<size_t>(face[k]) < vertexCount;
            // The half-edge structure cannot take a face that uses a vertex twice, and an
            // out-of-range index has no handle; add_face itself rejects complex edges and vertices.
            if (!usable)
                continue;
            const TriMesh::FaceHandle fh =
                tri->add_face(handles[face[0]], handles[face[1]], handles[face[2]]);
            // Faces skipped or rejected keep their -1. If the second of three faces is rejected,
            // the list reads 0, -1, 1.
            if (triangleOfFace && fh.is_valid())
                (*triangleOfFace)[f] = fh.idx();
        }

        // The index list, not the normals array, decides whether the mesh gets normals; vertices
        // that no usable index names are given no value here.
        if (!mesh->normalIndices.empty()) {
            tri->request_vertex_normals();
            forEachUsableIndex(mesh->normalIndices, vertexCount, mesh->normals.size(), [&](int i) {
                const Eigen::Vector3d& n = mesh->normals[i];
                tri->set_normal(handles[i], TriMesh::Normal(float(n.x()), float(n.y()), float(n.z())));
            });
        }
        if (!mesh->texCoordIndices.empty()) {
            tri->request_vertex_texcoords2D();
            forEachUsableIndex(mesh->texCoordIndices, vertexCount, mesh->texCoords.size(), [&](int i) {
                const Eigen::Vector3d& t = mesh->texCoords[i];
                tri->set_texcoord2D(handles[i], TriMesh::TexCoord2D(float(t.x()), float(t.y())));
            });
        }
        if (!mesh->colorIndices.empty()) {
            tri->request_vertex_colors();
            forEachUsableIndex(mesh->colorIndices, vertexCount, mesh->colors.size(), [&](int i) {
                const Eigen::Vector3d& c = mesh->colors[i];
                tri->set_color(handles[i],
                               TriMesh::Color(colorByte(c.x()), colorByte(c.y()), colorByte(c.z())));
            });
        }

        // Nothing above marks an element as deleted, so this does not renumber the faces already
        // recorded in triangleOfFace.
        tri->garbage_collection(true, true, true);
        return tri.release();
    } catch (const std::bad_alloc&) {
        // The half-built mesh has been freed by its unique_ptr, but triangleOfFace may already be
        // partly or wholly filled.
        return nullptr;
    }
}

// Handles are made from running numbers, so elements marked deleted but not yet garbage collected
// are counted too; collect them beforehand.
Mesh* triMeshToMesh(const TriMesh* mesh)
{
    if (!mesh)
        return nullptr;
    try {
        auto result = std::make_unique<Mesh>();
        const size_t vertexCount = mesh->n_vertices();
        const size_t faceCount = mesh->n_faces();

        result->vertices.resize(vertexCount);
        for (size_t k = 0; k < vertexCount; ++k) {
            const TriMesh::Point& p = mesh->point(TriMesh::VertexHandle(int(k)));
            result->vertices[k] = Eigen::Vector3d(p[0], p[1], p[2]);
        }

        // The three halfedges of face k, starting with the face's own.
        auto faceHalfedges = [mesh](size_t k, TriMesh::HalfedgeHandle(&h)[3]) {
            // A face without a halfedge yields three invalid handles, which become corner indices
            // of -1 below.
            h[0] = mesh->halfedge_handle(TriMesh::FaceHandle(int(k)));
            for (int i = 1; i < 3; ++i)
                h[i] = h[0].is_valid() ? mesh->next_halfedge_handle(h[i - 1]) : TriMesh::HalfedgeHandle();
        };

        result->faces.resize(faceCount);
        for (size_t k = 0; k < faceCount; ++k) {
            TriMesh::HalfedgeHandle h[3];
            faceHalfedges(k, h);
            for (int i = 0; i < 3; ++i)
                result->faces[k][i] = h[i].is_valid() ? mesh->to_vertex_handle(h[i]).idx() : -1;
        }

        if (mesh->has_vertex_normals()) {
            result->normals.resize(vertexCount);
            for (size_t k = 0; k < vertexCount; ++k) {
                const TriMesh::Normal& n = mesh->normal(TriMesh::VertexHandle(int(k)));
                result->normals[k] = Eigen::Vector3d(n[0], n[1], n[2]);
            }
            // Values are stored per vertex, so the corners index them exactly as they index
            // positions.
            result->normalIndices = result->faces;
        }

        if (mesh->has_vertex_texcoords2D()) {
            result->texCoords.resize(vertexCount);
            for (size_t k = 0; k < vertexCount; ++k) {
                const TriMesh::TexCoord2D& t = mesh->texcoord2D(TriMesh::VertexHandle(int(k)));
                result->texCoords[k] = Eigen::Vector3d(t[0], t[1], 0.0);
            }
            // Vertex coordinates take precedence; halfedge ones are read only in their absence.
            result->texCoordIndices = result->faces;
        } else if (mesh->has_halfedge_texcoords2D()) {
            // Each corner gets its own entry, so a vertex on a seam can keep different coordinates
            // in different faces. Corners without a valid halfedge stay zero.
            result->texCoords.resize(3 * faceCount, Eigen::Vector3d::Zero());
            result->texCoordIndices.resize(faceCount);
            for (size_t k = 0; k < faceCount; ++k) {
                TriMesh::HalfedgeHandle h[3];
                faceHalfedges(k, h);
                for (int i = 0; i < 3; ++i) {
                    if (h[i].is_valid()) {
                        const TriMesh::TexCoord2D& t = mesh->texcoord2D(h[i]);
                        result->texCoords[3 * k + i] = Eigen::Vector3d(t[0], t[1], 0.0);
                    }
                }
                // Face 2 owns entries 6, 7 and 8, in the same corner order as its vertices.
                result->texCoordIndices[k] = Eigen::Vector3i(int(3 * k), int(3 * k + 1), int(3 * k + 2));
            }
        }

        if (mesh->has_vertex_colors()) {
            result->colors.resize(vertexCount);
            for (size_t k = 0; k < vertexCount; ++k) {
                const TriMesh::Color& c = mesh->color(TriMesh::VertexHandle(int(k)));
                // Truncation in colorByte makes a round trip lossy: 0.5 is stored as 127 and
                // returns as about 0.498.
                result->colors[k] = Eigen::Vector3d(c[0] / 255.0, c[1] / 255.0, c[2] / 255.0);
            }
            result->colorIndices = result->faces;
        }

        result->updateBoundingBox();
        return result.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace Quendrix
