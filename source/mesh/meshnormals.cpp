#include "mesh/meshnormals.h"

#include "core/logging.h"
#include "core/mesh.h"
#include "mesh/meshconversion.h"
#include "mesh/trimesh.h"

#include <memory>

namespace Quendrix {

namespace {

/// Keeps the triples of the kept faces; an array that is not one triple per face is left alone.
void keepFaces(std::vector<Eigen::Vector3i>& triples, const std::vector<bool>& kept)
{
    if (triples.size() != kept.size())
        return;
    size_t out = 0;
    for (size_t i = 0; i < triples.size(); ++i) {
        if (kept[i])
            triples[out++] = triples[i];
    }
    triples.resize(out);
}

} // namespace

void computeNormals(Mesh& mesh)
{
    std::vector<int> triangleOfFace;
    std::unique_ptr<TriMesh> tri(meshToTriMesh(&mesh, &triangleOfFace));
    if (!tri) {
        LOG4CXX_ERROR(getLogger(), "Not enough memory to compute the normals of a mesh with "
                                       << mesh.faces.size() << " faces");
        return;
    }
    tri->request_face_normals();
    tri->request_vertex_normals();
    tri->update_face_normals();
    tri->update_vertex_normals();

    std::vector<Eigen::Vector3d> vertexNormals(mesh.vertices.size());
    for (size_t k = 0; k < vertexNormals.size(); ++k) {
        const TriMesh::Normal& n = tri->normal(TriMesh::VertexHandle(int(k)));
        vertexNormals[k] = Eigen::Vector3d(n[0], n[1], n[2]);
    }

    // Faces the half-edge form rejected are dropped from every index array alike, so the
    // texture coordinates and colours stay attached to the faces they belong to.
    std::vector<bool> kept(mesh.faces.size());
    bool anyDropped = false;
    for (size_t i = 0; i < mesh.faces.size(); ++i) {
        kept[i] = triangleOfFace[i] >= 0;
        anyDropped = anyDropped || !kept[i];
    }
    if (anyDropped) {
        const size_t before = mesh.faces.size();
        keepFaces(mesh.faces, kept);
        keepFaces(mesh.texCoordIndices, kept);
        keepFaces(mesh.colorIndices, kept);
        LOG4CXX_WARN(getLogger(), "Normal computation dropped "
                                      << (before - mesh.faces.size())
                                      << " faces that the half-edge mesh cannot hold");
    }

    mesh.normals.swap(vertexNormals);
    mesh.normalIndices = mesh.faces;
    mesh.updateBoundingBox();
}

} // namespace Quendrix
